#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

tw::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tw::fail(tw::Error::from_os(errno));
    if (n == 0) return tw::fail(tw::Error::from_os(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace platform
