#include "port_holder.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace fake_service {

tw::Status PortHolder::hold(std::uint16_t port) {
  // Not inheritable, like every socket of the tests.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return tw::fail(tw::Error::from_os(::WSAGetLastError()).context("open a socket"));
  // Connections the server accepted may still hold the port; httplib's listener set
  // SO_REUSEADDR, which the holder shares.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    auto error = tw::Error::from_os(::WSAGetLastError()).context("bind");
    ::closesocket(s);
    return tw::fail(std::move(error));
  }
  socket_ = static_cast<std::intptr_t>(s);
  return {};
}

void PortHolder::release() {
  if (socket_ == kNone) return;
  ::closesocket(static_cast<SOCKET>(socket_));
  socket_ = kNone;
}

}  // namespace fake_service
