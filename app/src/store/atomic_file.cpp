#include "store/atomic_file.h"

#include "platform/fd_io.h"
#include "platform/private_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace tarnwell::store {

namespace fs = std::filesystem;

fs::path temp_sibling(const fs::path& target, std::string_view temp_extension) {
  return fs::path(target).replace_extension(std::string(temp_extension));
}

tw::Status write_file_atomically(const fs::path& target, std::string_view bytes, std::string_view temp_extension) {
  if (auto created = platform::create_private_dirs(target.parent_path()); !created) return created;

  // The temporary name carries the process and a counter: concurrent writers of one file
  // each move a whole file of their own, and the last move wins.
  static std::atomic<unsigned> counter{0};
  fs::path temp = temp_sibling(target, temp_extension);
  temp += "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return tw::fail(tw::Error::last_os_error("create " + temp.string()));
  if (auto written = platform::write_all(fd, bytes); !written) {
    ::close(fd);
    ::unlink(temp.c_str());
    return tw::fail(std::move(written).error().context("write " + temp.string()));
  }
  if (::fsync(fd) != 0) {
    auto failed = tw::Error::last_os_error("flush " + temp.string());
    ::close(fd);
    ::unlink(temp.c_str());
    return tw::fail(std::move(failed));
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto failed = tw::Error::last_os_error("replace " + target.string());
    ::unlink(temp.c_str());
    return tw::fail(std::move(failed));
  }
  return {};
}

tw::Result<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tw::fail(tw::Error::last_os_error("open " + path.string()));
  std::string out;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto failed = tw::Error::last_os_error("read " + path.string());
      ::close(fd);
      return tw::fail(std::move(failed));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace tarnwell::store
