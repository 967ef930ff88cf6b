#pragma once
// Small helpers of the transport tests.

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "tw/async.h"

namespace transport_testing {

// Runs the coroutine `f()` on `rt` to its end; the test fails when the task did not finish.
template <class F>
auto run(tw::async::Runtime& rt, F f) {
  auto outcome = rt.block_on(std::move(f));
  EXPECT_TRUE(outcome) << outcome.error().report();
  return std::move(*outcome);
}

#ifdef _WIN32
// Windows has no close-on-exec: a handle that no child can inherit is the same thing.
inline bool close_on_exec(std::uintptr_t handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags) && (flags & HANDLE_FLAG_INHERIT) == 0;
}

inline bool no_delay(std::uintptr_t socket) {
  BOOL on = FALSE;
  int len = sizeof on;
  return ::getsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), &len) == 0 &&
         on != FALSE;
}
#else
inline bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

inline bool no_delay(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}
#endif

}  // namespace transport_testing
