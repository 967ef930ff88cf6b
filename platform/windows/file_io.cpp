// Descriptors here are those of the C runtime (_open_osfhandle), as PrivateDir hands out.
#include <io.h>

#include <cerrno>

#include "platform/fd_io.h"

namespace platform {

tw::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const unsigned chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<unsigned>(bytes.size());
    const int n = ::_write(fd, bytes.data(), chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tw::fail(tw::Error(std::generic_category().message(errno), std::error_code(errno, std::generic_category())));
    if (n == 0) return tw::fail(tw::Error("write returned no progress", std::make_error_code(std::errc::io_error)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace platform
