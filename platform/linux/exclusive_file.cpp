#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"

namespace platform {

tw::Status create_exclusive_file(const PrivateDir& dir, const std::string& name, std::string_view bytes) {
  // The folder is the user's alone, so whatever sits under the name is ours to remove.
  if (::unlinkat(dir.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return tw::fail(tw::Error::last_os_error("remove " + name));
  }
  const int fd = ::openat(dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tw::fail(tw::Error::last_os_error("create " + name));
  tw::Status written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = tw::fail(tw::Error::last_os_error("flush " + name));
  ::close(fd);
  if (!written) ::unlinkat(dir.fd(), name.c_str(), 0);
  return written;
}

}  // namespace platform
