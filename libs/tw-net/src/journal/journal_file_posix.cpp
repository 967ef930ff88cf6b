#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "journal_file.h"
#include "platform/fd_io.h"
#include "platform/private_dirs.h"

namespace tw_net::journal::file {

namespace fs = std::filesystem;

bool exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

tw::Status replace_durably(const fs::path& path, const fs::path& temp, std::string_view text) {
  ::unlink(temp.c_str());  // a leftover of an earlier failed save; errors don't matter
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return tw::fail(tw::Error::last_os_error("create " + temp.string()));
  // On any failure below the temporary file goes too, so none is ever left behind.
  if (auto written = platform::write_all(fd, text); !written) {
    ::close(fd);
    ::unlink(temp.c_str());
    return written;
  }
  if (::fsync(fd) != 0) {
    auto failed = tw::Error::from_os(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return tw::fail(std::move(failed));
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto failed = tw::Error::from_os(errno);
    ::unlink(temp.c_str());
    return tw::fail(std::move(failed));
  }
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

tw::Result<Found> read_own(const fs::path& path) {
  // Never through a link; O_NONBLOCK: a FIFO in the journal's place does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Found{};
    return tw::fail(tw::Error::last_os_error("read " + path.string()));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid != ::geteuid()) {
    ::close(fd);
    return Found{Found::Kind::foreign, {}};
  }
  auto bytes = platform::read_regular_fd(fd, path, kMaxJournalBytes);
  ::close(fd);
  if (!bytes) return tw::fail(std::move(bytes).error().context("read " + path.string()));
  return Found{Found::Kind::bytes, std::move(*bytes)};
}

bool remove(const fs::path& path) { return ::unlink(path.c_str()) == 0; }

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace tw_net::journal::file
