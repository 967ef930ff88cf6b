#include "route_error.h"

#include <cerrno>

#include "wintun_win32.h"

namespace platform::winnet {

tw::Error route_error(DWORD code) {
  tw::Error error = win32_error(code);
  int mapped = 0;
  switch (code) {
    case ERROR_OBJECT_ALREADY_EXISTS: mapped = EEXIST; break;
    case ERROR_NOT_FOUND: mapped = ESRCH; break;
    // The row's interface is not on the machine: its adapter has gone, and its routes with it.
    case ERROR_FILE_NOT_FOUND: mapped = ENODEV; break;
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE: mapped = ENETUNREACH; break;
    default: return error;
  }
  return tw::Error(error.root(), std::error_code(mapped, std::system_category()));
}

}  // namespace platform::winnet
