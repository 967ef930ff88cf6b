// The pipe client against real named pipes: a trusted pipe carries lines both ways and its
// closing is the end of the stream, a busy pipe is retried until the time is over, and a
// missing one is not retried.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "helper/transport/buffered_reader.h"
#include "helper/transport/connect.h"
#include "support.h"

namespace {

using namespace tarnwell::helper::transport;
using namespace std::chrono_literals;
using transport_testing::run;

// A name of this process's own, so that parallel tests never meet.
std::string unique_name() {
  static std::atomic<unsigned> counter{0};
  return "tw-transport-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1));
}

struct Named {
  std::string address;  // pipe:\\.\pipe\<name>
  std::string pipe;     // \\.\pipe\<name>
  std::filesystem::path system_name;
};

Named named_pipe() {
  const std::string name = unique_name();
  return Named{R"(pipe:\\.\pipe\)" + name, R"(\\.\pipe\)" + name, std::filesystem::path(LR"(\\.\pipe\)") / name};
}

TEST(TransportWinPipe, ATrustedPipeCarriesLinesAndItsCloseEndsTheStream) {
  tw::async::Runtime rt({.workers = 2});
  const Named pipe = named_pipe();
  auto server = platform::system_pipes().serve(rt.executor(), pipe.system_name);
  ASSERT_TRUE(server) << server.error().report();
  // Whether this user's pipes are trusted depends on its token's default owner (under
  // Wine the Administrators group); the client must decide as the owner check does.
  auto probe = platform::system_pipes().open(rt.executor(), pipe.system_name);
  ASSERT_TRUE(probe) << probe.error().report();
  const bool trusted = pipe::owner_trusted(*probe);
  auto probed = run(rt, [&] { return (*server)->accept(); });
  ASSERT_TRUE(probed);
  probe->socket.close();

  auto accepting = rt.spawn([&] { return (*server)->accept(); });
  auto halves = run(rt, [&] { return connect(pipe.address); });
  auto accepted = accepting.wait();
  ASSERT_TRUE(accepted && *accepted);
  if (!trusted) {
    ASSERT_FALSE(halves);
    EXPECT_EQ(halves.error().report(), pipe.pipe + " has an untrusted owner");
    return;
  }
  ASSERT_TRUE(halves) << halves.error().report();
  auto theirs = split(std::move((*accepted)->socket));

  auto sent = run(rt, [&]() -> asio::awaitable<tw::Status> {
    auto op = halves->write.write_all("{\"cmd\":\"heartbeat\"}\n");
    co_return co_await std::move(op);
  });
  ASSERT_TRUE(sent) << sent.error().report();
  auto their_lines = buffered_reader(std::move(theirs.read));
  auto line = run(rt, [&] { return their_lines.next_line(); });
  ASSERT_TRUE(line && *line);
  EXPECT_EQ((*line)->text, "{\"cmd\":\"heartbeat\"}");

  auto answered = run(rt, [&]() -> asio::awaitable<tw::Status> {
    auto op = theirs.write.write_all("{\"event\":\"state\"}\npartial");
    co_return co_await std::move(op);
  });
  ASSERT_TRUE(answered);
  // A pipe cannot end one direction: the server's end closes as a whole.
  EXPECT_FALSE(theirs.write.shutdown());
  { auto gone = std::move(theirs); }
  auto our_lines = buffered_reader(std::move(halves->read));
  auto first = run(rt, [&] { return our_lines.next_line(); });
  ASSERT_TRUE(first && *first) << (first ? "end" : first.error().report());
  EXPECT_EQ((*first)->text, "{\"event\":\"state\"}");
  auto last = run(rt, [&] { return our_lines.next_line(); });
  ASSERT_TRUE(last && *last) << "the unterminated tail is the last line";
  EXPECT_EQ((*last)->text, "partial");
  auto end = run(rt, [&] { return our_lines.next_line(); });
  ASSERT_TRUE(end) << end.error().report();
  EXPECT_FALSE(*end);
}

TEST(TransportWinPipe, ABusyPipeIsRetriedUntilTheTimeIsOver) {
  tw::async::Runtime rt({.workers = 2});
  const Named pipe = named_pipe();
  auto server = platform::system_pipes().serve(rt.executor(), pipe.system_name);
  ASSERT_TRUE(server) << server.error().report();
  // The one instance is taken and nobody accepts again: every open finds the pipe busy.
  auto first = platform::system_pipes().open(rt.executor(), pipe.system_name);
  ASSERT_TRUE(first) << first.error().report();
  auto busy = platform::system_pipes().open(rt.executor(), pipe.system_name);
  ASSERT_FALSE(busy);
  ASSERT_TRUE(platform::pipe_busy(busy.error())) << busy.error().report();

  ConnectOptions options;
  options.busy_for = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto connected = run(rt, [&] { return connect_socket(pipe.address, options); });
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().report(), "open " + pipe.pipe + ": " + busy.error().report());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST(TransportWinPipe, AMissingPipeFailsAtOnceWithItsName) {
  tw::async::Runtime rt({.workers = 2});
  const Named pipe = named_pipe();
  const auto started = std::chrono::steady_clock::now();
  auto connected = run(rt, [&] { return connect_socket(pipe.address); });
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().report(), "open " + pipe.pipe + ": " + tw::Error::from_os(ERROR_FILE_NOT_FOUND).report());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms) << "not retried";
}

}  // namespace
