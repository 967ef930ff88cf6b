/*
 * Gives selected Win32 codes an errno number while keeping the root text that win32_error
 * produced; a code outside the switch comes back exactly as win32_error built it.
 */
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
    // The interface lookups' answer for an interface that is not on the machine.
    case ERROR_FILE_NOT_FOUND: mapped = ENODEV; break;
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE: mapped = ENETUNREACH; break;
    default: return error;
  }
  return tw::Error(error.root(), std::error_code(mapped, std::system_category()));
}

tw::Error delete_error(DWORD code, NET_IFINDEX if_index) {
  if (code != ERROR_NOT_FOUND) return route_error(code);
  // The LUID itself is not used: the conversion only tests whether the index still names an
  // interface.
  NET_LUID luid{};
  const DWORD lookup = ::ConvertInterfaceIndexToLuid(if_index, &luid);
  return route_error(lookup == ERROR_FILE_NOT_FOUND ? lookup : code);
}

}  // namespace platform::winnet
