/*
 * Gives both systems' socket calls one set of names, so a test body reads the same on either.
 * native_pair fills both slots or returns false, and after success the caller owns two raw
 * handles. A test passes one to adopt_native, which wraps it for the runtime's executor, and keeps
 * the other for plain calls, ending it with close_native.
 */
#pragma once
// Two connected sockets for tests whose far end is driven with plain blocking calls: a
// socket pair here, a loopback TCP connection on Windows (which has no socket pairs). The
// near end becomes a transport Socket.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <asio/any_io_executor.hpp>
#ifdef _WIN32
#include <asio/ip/tcp.hpp>
#else
#include <asio/generic/stream_protocol.hpp>
#endif

#include "helper/transport/socket.h"

namespace transport_testing {

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
constexpr int kNoSignal = 0;
constexpr int kShutRead = SD_RECEIVE;
inline void close_native(NativeSocket s) { ::closesocket(s); }
inline int poll_native(pollfd* p, int timeout_ms) { return ::WSAPoll(p, 1, timeout_ms); }
// What has arrived, without waiting for more.
inline int recv_now(NativeSocket s, char* into, int size) {
  // The pending count is asked first because a plain recv would block on an empty socket. A result
  // of 0 covers nothing pending, the end of the stream and a failed query alike.
  u_long pending = 0;
  if (::ioctlsocket(s, FIONREAD, &pending) != 0 || pending == 0) return 0;
  return ::recv(s, into, size, 0);
}

inline bool native_pair(NativeSocket (&out)[2]) {
  // Overlapped mode is what asio needs to drive the adopted end through its completion port.
  const auto make = [] {
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  };
  const SOCKET listener = make();
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  // The port in addr starts as 0, so bind picks a free one and getsockname writes it back for the
  // connect below.
  bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  SOCKET ours = INVALID_SOCKET;
  SOCKET theirs = INVALID_SOCKET;
  if (ok) {
    ours = make();
    // The listen backlog completes this blocking connect before accept runs, so one thread can do
    // both.
    ok = ours != INVALID_SOCKET && ::connect(ours, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  if (ok) {
    theirs = ::accept(listener, nullptr, nullptr);
    ok = theirs != INVALID_SOCKET;
  }
  ::closesocket(listener);
  if (!ok) {
    // Accept is the last step that can fail, so on this path theirs holds no socket to close.
    if (ours != INVALID_SOCKET) ::closesocket(ours);
    return false;
  }
  out[0] = ours;
  out[1] = theirs;
  return true;
}

inline tarnwell::helper::transport::Socket adopt_native(const asio::any_io_executor& executor, NativeSocket s) {
  return tarnwell::helper::transport::Socket(asio::ip::tcp::socket(executor, asio::ip::tcp::v4(), s));
}
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
// Sending to a closed peer then returns an error instead of raising SIGPIPE, which would end the
// test process.
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutRead = SHUT_RD;
inline void close_native(NativeSocket s) { ::close(s); }
inline int poll_native(pollfd* p, int timeout_ms) { return ::poll(p, 1, timeout_ms); }
// With nothing queued this returns -1, and 0 means the end of the stream; the Windows variant
// returns 0 for both.
inline int recv_now(NativeSocket s, char* into, int size) {
  return static_cast<int>(::recv(s, into, static_cast<std::size_t>(size), MSG_DONTWAIT));
}

inline bool native_pair(NativeSocket (&out)[2]) {
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) == 0;
}

inline tarnwell::helper::transport::Socket adopt_native(const asio::any_io_executor& executor, NativeSocket s) {
  return tarnwell::helper::transport::Socket(executor, asio::generic::stream_protocol(AF_UNIX, 0), s);
}
#endif

}  // namespace transport_testing
