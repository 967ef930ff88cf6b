/*
 * Reads, replaces and removes the owner record through POSIX calls. A replacement is written in
 * full to owner-uid.tmp, flushed, and only then renamed over the record, so a reader finds either
 * the old text or the new. Reading judges the opened descriptor and not the path, so the checks
 * and the read concern the same file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "owner_uid_io.h"
#include "platform/fd_io.h"

namespace tarnwell::helper::service::win {
namespace {

namespace fs = std::filesystem;

tw::Status write_new(const fs::path& temp, const std::string& text) {
  ::unlink(temp.c_str());  // left by an install that died; the folder is the administrator's
  // O_EXCL fails if the name has come back since the unlink, so the text goes only into a file
  // created here.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return tw::fail(tw::Error::from_os(errno));
  auto written = platform::write_all(fd, text);
  // The umask may have taken bits from the mode given to open; fchmod sets exactly 0644.
  if (written && ::fchmod(fd, 0644) != 0) written = tw::fail(tw::Error::from_os(errno));
  if (written && ::fsync(fd) != 0) written = tw::fail(tw::Error::from_os(errno));
  ::close(fd);
  return written;
}

}  // namespace

tw::Status remove_owner_record(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return tw::fail(tw::Error::last_os_error("remove " + file.string()));
  return {};
}

tw::Status replace_owner_record(const fs::path& file, const std::string& text) {
  const fs::path temp = file.parent_path() / "owner-uid.tmp";
  auto written = write_new(temp, text);
  if (written && ::rename(temp.c_str(), file.c_str()) != 0) written = tw::fail(tw::Error::from_os(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

tw::Result<std::optional<std::string>> read_owner_record(const fs::path& file, std::size_t max_bytes) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file check below then
  // rejects.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::optional<std::string>();
  if (fd < 0) return tw::fail(tw::Error::from_os(errno));
  struct stat st {};
  std::string text;
  std::optional<tw::Error> problem;
  if (::fstat(fd, &st) != 0) {
    problem = tw::Error::from_os(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = tw::Error("not a regular file");
  } else if (st.st_uid != ::geteuid()) {
    problem = tw::Error("owned by uid " + std::to_string(st.st_uid) + ", not by the service's user");
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    problem = tw::Error("writable by other users");
  } else {
    // One byte over the limit lets the caller tell a record that is too long from one that just
    // fits.
    text.resize(max_bytes + 1);
    ssize_t n;
    do {
      n = ::read(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) problem = tw::Error::from_os(errno);
    else text.resize(static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (problem) return tw::fail(std::move(*problem));
  return std::optional<std::string>(std::move(text));
}

}  // namespace tarnwell::helper::service::win
