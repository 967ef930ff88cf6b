/*
 * Opens the loopback listener and accepts connections with Winsock, which is started on the first
 * call to listen_loopback. Accepting relies on that, since its listener can only come from there.
 * SOCKET handles travel as ints and are cast back before each call.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "libssl/reality_node.h"

namespace tw_proto::testing {
namespace {

// Winsock counts its users; each helper takes a share for the life of the process.
bool winsock_ready() {
  // A function-local static runs its initializer once, even with several threads, and a failed
  // start is remembered and not tried again.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

int listen_loopback(std::uint16_t& port, int backlog) {
  if (!winsock_ready()) return -1;
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(s);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return static_cast<int>(s);
}

int accept_within(int listener, std::chrono::milliseconds wait, std::chrono::milliseconds read_limit) {
  WSAPOLLFD incoming{static_cast<SOCKET>(listener), POLLRDNORM, 0};
  // Zero means that the wait ran out and a negative value is an error; both become -1.
  if (::WSAPoll(&incoming, 1, static_cast<INT>(wait.count())) <= 0) return -1;
  const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return -1;
  // Winsock takes this limit as a plain count of milliseconds, not as a timeval.
  const DWORD limit = static_cast<DWORD>(read_limit.count());
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  const BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return static_cast<int>(s);
}

void close_socket(int socket) { ::closesocket(static_cast<SOCKET>(socket)); }

}  // namespace tw_proto::testing
