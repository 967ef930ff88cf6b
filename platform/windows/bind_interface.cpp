// Interface binding of a socket through IP_UNICAST_IF and IPV6_UNICAST_IF.
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include "platform/interface_binding.h"
#include "wintun_win32.h"

namespace platform {

// Ties a socket's outgoing unicast traffic to one interface. bind_socket_to_interface asks the
// socket for its address family, takes the option level from that, and sets the bytes that
// unicast_if_option lays out for the family. IPv6 wants the index in host order and IPv4 in
// network order: index 5 becomes 05 00 00 00 for IPv6 and 00 00 00 05 for IPv4.
std::array<std::uint8_t, 4> unicast_if_option(bool ipv6, std::uint32_t index) {
  if (ipv6) {  // host order: little-endian here
    return {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
            static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
  }
  return {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
          static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
}

tw::Status bind_socket_to_interface(std::uintptr_t socket_value, std::uint32_t if_index) {
  const auto socket = static_cast<SOCKET>(socket_value);
  WSAPROTOCOL_INFOW info;
  std::memset(&info, 0, sizeof info);
  int length = sizeof info;
  // The protocol record gives the family even for a socket that is not bound yet, where
  // getsockname would fail.
  if (::getsockopt(socket, SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info), &length) != 0) {
    return tw::fail(winnet::win32_error(static_cast<DWORD>(::WSAGetLastError())));
  }
  int level = 0;
  if (info.iAddressFamily == AF_INET) {
    level = IPPROTO_IP;
  } else if (info.iAddressFamily == AF_INET6) {
    level = IPPROTO_IPV6;
  } else {
    // Other families have neither option, so the call stops before any option is set.
    return tw::fail("unexpected socket family " + std::to_string(info.iAddressFamily));
  }
  const auto bytes = unicast_if_option(info.iAddressFamily == AF_INET6, if_index);
  // IP_UNICAST_IF and IPV6_UNICAST_IF are both option 31 of their level.
  if (::setsockopt(socket, level, IP_UNICAST_IF, reinterpret_cast<const char*>(bytes.data()),
                   static_cast<int>(bytes.size())) != 0) {
    return tw::fail(winnet::win32_error(static_cast<DWORD>(::WSAGetLastError())));
  }
  return {};
}

}  // namespace platform
