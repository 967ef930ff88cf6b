#pragma once
// The few BSD socket calls of the ping and the sign-in listener, the same on both systems:
// Winsock differs in its socket type, its close, its error variable and its poll.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <chrono>

namespace tw_api::net {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
using Length = int;
constexpr int kNoSignal = 0;
constexpr int kInterrupted = WSAEINTR;
constexpr int kWouldBlock = WSAEWOULDBLOCK;
constexpr int kAborted = WSAECONNABORTED;

inline int last_error() { return ::WSAGetLastError(); }
inline void close(Socket s) { ::closesocket(s); }
inline int poll(pollfd* fds, unsigned long count, int timeout_ms) { return ::WSAPoll(fds, count, timeout_ms); }
// A stream socket that no child process inherits.
inline Socket stream_socket() {
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}
inline bool set_non_blocking(Socket s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}
inline Socket non_blocking_stream_socket() {
  const Socket s = stream_socket();
  if (s != INVALID_SOCKET && !set_non_blocking(s)) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}
// A connect of a non-blocking socket that goes on in the background.
inline bool connect_pending(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }
inline Socket accept(Socket listener) {
  const Socket s = ::accept(listener, nullptr, nullptr);
  // The accepted socket takes the listener's non-blocking mode; its callback reads poll
  // and block.
  if (s != INVALID_SOCKET) {
    u_long off = 0;
    ::ioctlsocket(s, FIONBIO, &off);
  }
  return s;
}
inline void set_send_timeout(Socket s, std::chrono::milliseconds timeout) {
  const DWORD ms = static_cast<DWORD>(timeout.count());
  (void)::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
using Length = socklen_t;
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kInterrupted = EINTR;
constexpr int kWouldBlock = EWOULDBLOCK;
constexpr int kAborted = ECONNABORTED;

inline int last_error() { return errno; }
inline void close(Socket s) { ::close(s); }
inline int poll(pollfd* fds, nfds_t count, int timeout_ms) { return ::poll(fds, count, timeout_ms); }
inline Socket stream_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline Socket non_blocking_stream_socket() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}
inline bool set_non_blocking(Socket s) {
  const int flags = ::fcntl(s, F_GETFL);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
inline bool connect_pending(int error) { return error == EINPROGRESS; }
inline Socket accept(Socket listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
inline void set_send_timeout(Socket s, std::chrono::milliseconds timeout) {
  const timeval send_timeout{static_cast<time_t>(timeout.count() / 1000),
                             static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  (void)::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
}
#endif

}  // namespace tw_api::net
