#include <winsock2.h>
#include <ws2tcpip.h>

#include <asio/detail/winsock_init.hpp>

#include "tw_net/watchdog.h"

namespace tw_net::routes {

bool udp_connect_probe(std::uint32_t if_index, const asio::ip::address_v4& address, std::uint16_t port) {
  // Asio starts Windows Sockets for as long as this lives; the probe may run before any
  // Asio socket exists.
  const asio::detail::winsock_init<> sockets_started;
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  bool ok = windows::bind_to_interface(s, if_index).has_value();
  if (ok) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = ::htons(port);
    target.sin_addr.s_addr = ::htonl(address.to_uint());
    ok = ::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
  }
  ::closesocket(s);
  return ok;
}

}  // namespace tw_net::routes
