#pragma once
// Small helpers of the transport tests.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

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

inline bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

inline bool no_delay(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

}  // namespace transport_testing
