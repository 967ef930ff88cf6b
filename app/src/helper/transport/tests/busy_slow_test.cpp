// The busy pipe with the real retry times: an attempt every 50 ms for 2 s, then the error.
#include <gtest/gtest.h>

#include <chrono>

#include "helper/transport/connect.h"
#include "platform/fake_pipes.h"
#include "support.h"

namespace {

using namespace tarnwell::helper::transport;
using namespace std::chrono_literals;

TEST(TransportPipeSlow, ABusyPipeIsRetriedEvery50msFor2s) {
  tw::async::Runtime rt({.workers = 2});
  platform::FakePipes pipes;
  const std::filesystem::path socket = "/fake/run/tarnwelld.sock";
  auto server = pipes.serve(rt.executor(), socket);
  ASSERT_TRUE(server);
  pipes.set_busy(socket, 1'000'000);
  ConnectOptions options;  // the real times
  options.pipes = &pipes;
  options.pipe_folder = "/fake/run";

  const auto started = std::chrono::steady_clock::now();
  auto connected = transport_testing::run(rt, [&] { return connect_socket(R"(pipe:\\.\pipe\tarnwelld)", options); });
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().report(), R"(open \\.\pipe\tarnwelld: Resource temporarily unavailable (os error 11))");
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 3s);
  const auto attempts = pipes.open_attempts(socket);
  // Attempts at 0, 50, ..., 2000 ms at the most; timer lateness can only drop the last ones.
  EXPECT_GE(attempts.size(), 35u);
  EXPECT_LE(attempts.size(), 41u);
  for (std::size_t i = 1; i < attempts.size(); ++i) EXPECT_GE(attempts[i] - attempts[i - 1], 50ms);
}

}  // namespace
