// The pipe client against in-memory pipes: the owner check, the busy retry and the errors.
// The same client against real sockets and a squatter of another uid is in squatter_test.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "helper/transport/address.h"
#include "helper/transport/buffered_reader.h"
#include "helper/transport/connect.h"
#include "platform/fake_pipes.h"
#include "support.h"
#include "tw/testing/log_lines.h"

namespace {

using namespace tarnwell::helper::transport;
using namespace std::chrono_literals;
using transport_testing::run;

constexpr const char* kAddress = R"(pipe:\\.\pipe\tarnwelld)";
constexpr const char* kPipe = R"(\\.\pipe\tarnwelld)";
const std::filesystem::path kFolder = "/fake/run";
// The client derives this path from the address: the pipe folder, then the pipe's own name with
// .sock added. It must match kAddress and kFolder, or the fake finds nothing to open.
const std::filesystem::path kSocket = "/fake/run/tarnwelld.sock";

// The options keep only a pointer to the fake, so `pipes` must outlive the connect that uses them.
ConnectOptions fake_options(platform::FakePipes& pipes) {
  ConnectOptions options;
  options.pipes = &pipes;
  options.pipe_folder = kFolder;
  return options;
}

TEST(TransportPipe, TheServicePipeIsAcceptedAndTellsWhoConnected) {
  tw::async::Runtime rt({.workers = 2});
  platform::FakePipes pipes;
  auto server = pipes.serve(rt.executor(), kSocket);
  ASSERT_TRUE(server);
  // Process id first, then user id. It is set before the connect, so that the accepted end reports
  // this pair as its peer.
  pipes.set_client({4242, 1000});

  auto halves = run(rt, [&] { return connect(kAddress, fake_options(pipes)); });
  ASSERT_TRUE(halves) << halves.error().report();
  // Accepting after the connect has finished works because the fake keeps the new connection
  // waiting for the server.
  auto accepted = run(rt, [&] { return (*server)->accept(); });
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(accepted->peer);
  EXPECT_EQ(*accepted->peer, (platform::PeerCredentials{4242, 1000}));

  auto written = run(rt, [&]() -> asio::awaitable<tw::Status> {
    auto op = halves->write.write_all("{\"cmd\":\"heartbeat\"}\n");
    auto r = co_await std::move(op);
    co_return r;
  });
  ASSERT_TRUE(written);
  auto lines = buffered_reader(split(std::move(accepted->socket)).read);
  auto line = run(rt, [&] { return lines.next_line(); });
  // The result has two layers: the outer one is false on a read error, the inner one is empty at
  // the end of the stream. Both must hold before the text is read, and the text comes without its
  // line feed.
  ASSERT_TRUE(line && *line);
  EXPECT_EQ((*line)->text, "{\"cmd\":\"heartbeat\"}");
}

TEST(TransportPipe, ASquattedNameIsRefusedAndClosed) {
  auto& log = tw::testing::LogLines::install();
  tw::async::Runtime rt({.workers = 2});
  platform::FakePipes pipes;
  // The pipe exists and opens normally; only its owner, user 1000 instead of 0, makes the client
  // turn it down.
  auto squatter = pipes.serve_as(rt.executor(), kSocket, {777, 1000});
  ASSERT_TRUE(squatter);

  auto connected = run(rt, [&] { return connect(kAddress, fake_options(pipes)); });
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().report(), std::string(kPipe) + " has an untrusted owner");
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            std::string("WARN ") + kPipe +
                            " is not owned by SYSTEM/Administrators — ignoring it (squatted name?)"}));
  // The squatter's end of the refused connection reads the end of the stream at once.
  auto accepted = run(rt, [&] { return (*squatter)->accept(); });
  ASSERT_TRUE(accepted);
  auto lines = buffered_reader(split(std::move(accepted->socket)).read);
  auto end = run(rt, [&] { return lines.next_line(); });
  // A clean close must show as a successful read with no line, not as an error.
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(TransportPipe, ABusyPipeIsOpenedAgainEvery50ms) {
  tw::async::Runtime rt({.workers = 2});
  platform::FakePipes pipes;
  auto server = pipes.serve(rt.executor(), kSocket);
  ASSERT_TRUE(server);
  // Three opens are turned away and the fourth succeeds, which gives the 4 attempts and 3 gaps
  // checked below. The gaps have only a lower bound, since a timer may fire late but not early.
  pipes.set_busy(kSocket, 3);

  auto connected = run(rt, [&] { return connect_socket(kAddress, fake_options(pipes)); });
  ASSERT_TRUE(connected) << connected.error().report();
  const auto attempts = pipes.open_attempts(kSocket);
  ASSERT_EQ(attempts.size(), 4u);
  for (std::size_t i = 1; i < attempts.size(); ++i) EXPECT_GE(attempts[i] - attempts[i - 1], 50ms);
}

TEST(TransportPipe, ABusyPipeFailsOnceTheRetryTimeIsOver) {
  tw::async::Runtime rt({.workers = 2});
  platform::FakePipes pipes;
  auto server = pipes.serve(rt.executor(), kSocket);
  ASSERT_TRUE(server);
  // Far more refusals than 300 ms can use up, so the time limit alone ends the retries.
  pipes.set_busy(kSocket, 1'000'000);
  auto options = fake_options(pipes);
  options.busy_for = 300ms;

  const auto started = std::chrono::steady_clock::now();
  auto connected = run(rt, [&] { return connect_socket(kAddress, options); });
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().report(), std::string("open ") + kPipe + ": Resource temporarily unavailable (os error 11)");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  // An attempt at 0, 50, ..., 300 ms: the last one finds the time over.
  const auto attempts = pipes.open_attempts(kSocket);
  // 300 / 50 is 6 intervals, so 7 attempts counting the one at 0. Late timers push the later
  // attempts back, and the lower bound allows for one lost that way.
  EXPECT_GE(attempts.size(), 6u);
  EXPECT_LE(attempts.size(), 7u);
}

TEST(TransportPipe, OtherOpenFailuresAreNotRetried) {
  tw::async::Runtime rt({.workers = 2});
  platform::FakePipes pipes;
  // Nothing is served at the path, so the open fails with "no such file", which is not the busy
  // error. The single recorded attempt shows that the client gave up at once.
  auto connected = run(rt, [&] { return connect_socket(kAddress, fake_options(pipes)); });
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().report(), std::string("open ") + kPipe + ": No such file or directory (os error 2)");
  EXPECT_EQ(pipes.open_attempts(kSocket).size(), 1u);
  // A bad name never reaches the system.
  auto bad = run(rt, [&] { return connect_socket(R"(pipe:\\.\pipe\..\x)", fake_options(pipes)); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().report(), R"(bad pipe name \\.\pipe\..\x)");
}

TEST(TransportPipe, AnUnreadableOwnerIsNotTrusted) {
  auto& log = tw::testing::LogLines::install();
  tw::async::Runtime rt({.workers = 1});
  // A pipe end made by hand, with an unopened socket and an error in place of the peer's
  // credentials. The check must answer from the peer field alone, and EBADF is the 9 in the
  // expected warning.
  platform::PipeEnd end{Socket(rt.executor()), tw::fail(tw::Error::from_os(EBADF))};
  EXPECT_FALSE(pipe::owner_trusted(end));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"WARN GetSecurityInfo on the service pipe failed (9)"}));
  // The process id stays 1 in both cases, so only the user id can change the answer: 0 is
  // accepted, 65534 is refused.
  end.peer = platform::PeerCredentials{1, 0};
  EXPECT_TRUE(pipe::owner_trusted(end));
  end.peer = platform::PeerCredentials{1, 65534};
  EXPECT_FALSE(pipe::owner_trusted(end));
}

}  // namespace
