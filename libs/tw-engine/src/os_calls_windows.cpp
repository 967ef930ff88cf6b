#include <winsock2.h>
#include <ws2tcpip.h>

#include <malloc.h>

#include "os_calls.h"

namespace tw_engine::os {

int last_error() { return ::WSAGetLastError(); }

Socket open(int family, int type, int protocol) {
  // Overlapped, as Asio's own sockets, so that the I/O completion port takes it.
  const SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kInvalid;
  u_long non_blocking = 1;
  if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    const int error = ::WSAGetLastError();
    ::closesocket(s);
    ::WSASetLastError(error);
    return kInvalid;
  }
  return s;
}

void close(Socket socket) { ::closesocket(socket); }

bool start_connect(Socket socket, const asio::ip::tcp::endpoint& endpoint, bool& pending) {
  pending = false;
  if (::connect(socket, endpoint.data(), static_cast<int>(endpoint.size())) == 0) return true;
  pending = ::WSAGetLastError() == WSAEWOULDBLOCK;
  return pending;
}

int connect_error(Socket socket) {
  int error = 0;
  int len = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0) {
    error = ::WSAGetLastError();
  }
  return error;
}

bool set_no_delay(Socket socket) {
  const BOOL one = TRUE;
  return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) == 0;
}

void shutdown_send(Socket socket) { ::shutdown(socket, SD_SEND); }

void release_free_memory() { ::_heapmin(); }

}  // namespace tw_engine::os
