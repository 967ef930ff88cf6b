// Named pipes: one server per name (the first instance holds it), the service's security
// descriptor on every instance, the credentials of both ends, a pipe with no waiting
// instance as busy, and a client in another process.
#include "platform/pipe.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "file_test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::PeerCredentials;

// Builds a name that no other running test process and no earlier call in this one uses: the
// process id separates processes and the counter separates calls. fetch_add returns the value
// before the increment, so process 4120 gets \\.\pipe\tw-test-4120-0 first and
// \\.\pipe\tw-test-4120-1 next.
fs::path unique_pipe() {
  static std::atomic<unsigned> counter{0};
  return L"\\\\.\\pipe\\tw-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(counter.fetch_add(1));
}

// Runs the io_context until the awaitable has finished.
template <class T>
T finish(asio::io_context& io, asio::awaitable<T> op) {
  // An optional, so that T needs no default constructor; the coroutine below fills it.
  std::optional<T> out;
  // The captures live in this lambda object and not in the coroutine frame, so body has to stay a
  // named local that outlives io.run(). Spawning a temporary lambda would leave the coroutine with
  // dangling references.
  auto body = [&]() -> asio::awaitable<void> {
    T value = co_await std::move(op);
    out.emplace(std::move(value));
  };
  // detached discards the completion, so the result travels through out alone.
  asio::co_spawn(io, body(), asio::detached);
  // A run() that ran out of work leaves the context stopped, and a further run() would return at
  // once without doing anything. Restarting first lets one test call finish() several times on the
  // same io.
  io.restart();
  io.run();
  return std::move(*out);
}

// Blocks until n bytes have come or the read fails. A failure is returned as text instead of
// thrown, so the caller's EXPECT_EQ prints the reason beside the expected bytes. The read is
// synchronous and needs no running io_context.
std::string read_exactly(asio::io_context& io, platform::StreamSocket& s, std::size_t n) {
  std::string buffer(n, '\0');
  asio::error_code ec;
  asio::read(s, asio::buffer(buffer), ec);
  (void)io;
  return ec ? "read failed: " + ec.message() : buffer;
}

// The "pipe-client" child: opens the pipe, says its pid, and echoes what it is sent.
int pipe_client_role(const std::vector<std::string>& args) {
  // The exit code tells the parent what went wrong: 1 for a wrong number of arguments, 2 when the
  // pipe could not be opened, 3 when the echo could not be written.
  if (args.size() != 1) return 1;
  asio::io_context io;
  auto end = platform::system_pipes().open(io.get_executor(), args[0]);
  if (!end) return 2;
  // The parent builds the same string from the id it knows for this child and takes the number of
  // bytes to read from it, so the format must match on both sides.
  const std::string hello = std::to_string(::GetCurrentProcessId()) + "\n";
  asio::error_code ec;
  asio::write(end->socket, asio::buffer(hello), ec);
  // The read returns only after four bytes or an error, so the parent has to send exactly four for
  // the exchange to go on.
  std::string four(4, '\0');
  asio::read(end->socket, asio::buffer(four), ec);
  asio::write(end->socket, asio::buffer(four), ec);
  return ec ? 3 : 0;
}
// Constructed during static initialisation. The name has to equal the first argument of the Child
// that starts this role.
const platform_testing::RegisterChildRole pipe_client("pipe-client", pipe_client_role);

TEST(WinPipe, ServerAndClientTalkAndKnowEachOther) {
  asio::io_context io;
  const fs::path name = unique_pipe();
  auto server = platform::system_pipes().serve(io.get_executor(), name);
  ASSERT_TRUE(server) << server.error().report();

  // The client can connect before accept() runs because serve() has already made the first
  // instance. This lets one thread play both ends, and accept() then has to finish for a client
  // that is already connected.
  auto client = platform::system_pipes().open(io.get_executor(), name);
  ASSERT_TRUE(client) << client.error().report();
  auto accepted = finish(io, (*server)->accept());
  ASSERT_TRUE(accepted) << accepted.error().report();

  // The accepted client is this process under this user.
  ASSERT_TRUE(accepted->peer) << accepted->peer.error().report();
  EXPECT_EQ(accepted->peer->pid, static_cast<pid_t>(::GetCurrentProcessId()));
  EXPECT_EQ(accepted->peer->sid, platform_testing::user_sid());
  // The opened pipe names its server's process and its owner: the creator's default owner.
  ASSERT_TRUE(client->peer) << client->peer.error().report();
  // Both ends live in this process, so the server's id seen by the client equals the client's id
  // seen by the server.
  EXPECT_EQ(client->peer->pid, static_cast<pid_t>(::GetCurrentProcessId()));
  // A token's default owner can differ from its user: for an elevated administrator it may be the
  // Administrators group. That is why this end is compared with token_owner_sid() and the accepted
  // end with user_sid().
  EXPECT_EQ(client->peer->sid, platform_testing::token_owner_sid());
  // The right answer depends on the account that runs the test, so it is worked out from the SID:
  // Local System (S-1-5-18) and the Administrators group (S-1-5-32-544) count as trusted, any
  // other owner does not.
  EXPECT_EQ(platform::owner_trusted(*client->peer),
            client->peer->sid == "S-1-5-18" || client->peer->sid == "S-1-5-32-544");

  // Both directions are tried on this one thread, so each write has to complete before its read
  // begins.
  asio::write(client->socket, asio::buffer(std::string("ping")));
  EXPECT_EQ(read_exactly(io, accepted->socket, 4), "ping");
  asio::write(accepted->socket, asio::buffer(std::string("pong!")));
  EXPECT_EQ(read_exactly(io, client->socket, 5), "pong!");
}

TEST(WinPipe, EveryInstanceCarriesTheServiceDescriptor) {
  asio::io_context io;
  const fs::path name = unique_pipe();
  auto server = platform::system_pipes().serve(io.get_executor(), name);
  ASSERT_TRUE(server);
  // The first instance, then one made after a client was accepted.
  for (int round = 0; round < 2; ++round) {
    auto client = platform::system_pipes().open(io.get_executor(), name);
    ASSERT_TRUE(client) << client.error().report();
    std::string dacl = platform_testing::sddl_of_handle(client->socket.native_handle(), DACL_SECURITY_INFORMATION);
    // Windows stores GENERIC_ALL mapped to the file rights (FA); Wine keeps it as given.
    for (auto at = dacl.find(";GA;"); at != std::string::npos; at = dacl.find(";GA;")) dacl.replace(at, 4, ";FA;");
    // A protected DACL, which inherits nothing: full access for Local System and Administrators, a
    // narrower mask for authenticated users. The whole string is compared, so an added, missing or
    // reordered entry fails the test.
    EXPECT_EQ(dacl, "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12018b;;;AU)") << "round " << round;
    // Accepting is also what makes the instance for the next round; without it the second open
    // would find the pipe busy.
    auto accepted = finish(io, (*server)->accept());
    ASSERT_TRUE(accepted);
  }
}

TEST(WinPipe, ANameIsFreeOnceItsServerIsGone) {
  asio::io_context io;
  const fs::path name = unique_pipe();
  {
    // The server lives only in this block. Its destruction closes the last instance, and with that
    // the name disappears.
    auto first = platform::system_pipes().serve(io.get_executor(), name);
    ASSERT_TRUE(first);
    EXPECT_TRUE(platform::system_pipes().open(io.get_executor(), name));
  }
  auto missing = platform::system_pipes().open(io.get_executor(), name);
  ASSERT_FALSE(missing);
  // An absent server and a busy one must stay distinguishable: not found means nobody serves the
  // name, and pipe_busy() has to say no to it.
  EXPECT_EQ(missing.error().os_code(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(platform::pipe_busy(missing.error()));
  EXPECT_TRUE(platform::system_pipes().serve(io.get_executor(), name));
}

TEST(WinPipe, APipeWithoutAWaitingInstanceIsBusyAtOnce) {
  asio::io_context io;
  const fs::path name = unique_pipe();
  auto server = platform::system_pipes().serve(io.get_executor(), name);
  ASSERT_TRUE(server);
  auto first = platform::system_pipes().open(io.get_executor(), name);
  ASSERT_TRUE(first);
  // The only instance is taken until accept() makes the next one.
  auto busy = platform::system_pipes().open(io.get_executor(), name);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(platform::pipe_busy(busy.error())) << busy.error().report();
  // Takes the connection of the first client and puts a new waiting instance in place, which is
  // why the same open succeeds two lines further on.
  auto accepted = finish(io, (*server)->accept());
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(platform::system_pipes().open(io.get_executor(), name));
}

TEST(WinPipe, CancellingAnAcceptEndsItAndTheServerServesOn) {
  asio::io_context io;
  const fs::path name = unique_pipe();
  auto server = platform::system_pipes().serve(io.get_executor(), name);
  ASSERT_TRUE(server);
  // The accept runs as a task that is aborted (terminal cancellation) while it waits.
  asio::cancellation_signal abort;
  bool ended = false;
  bool failed = false;
  auto body = [&]() -> asio::awaitable<void> {
    // The cancelled accept has to come back as an error result. If it threw instead, the line
    // after it would be skipped, leaving failed false while ended is still set, and the test would
    // fail.
    auto accepted = co_await (*server)->accept();
    failed = !accepted;
  };
  // The completion handler runs whether the body returned or threw, so ended only says that the
  // task is over.
  asio::co_spawn(io, body(), asio::bind_cancellation_slot(abort.slot(), [&](std::exception_ptr) { ended = true; }));
  // Gives the accept time to start waiting. No client opens the pipe in the meantime, so the abort
  // is what ends it.
  asio::steady_timer later(io, std::chrono::milliseconds(100));
  later.async_wait([&](asio::error_code) { abort.emit(asio::cancellation_type::terminal); });
  // The limit turns an accept that ignores the cancellation into a failed test instead of a hang.
  // When the task and the timer are done, the call returns early.
  io.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(ended) << "the aborted accept did not end";
  EXPECT_TRUE(failed);

  // The cancelled accept must not have used up the waiting instance: a client still connects, and
  // a new accept still delivers it.
  auto client = platform::system_pipes().open(io.get_executor(), name);
  ASSERT_TRUE(client) << client.error().report();
  auto accepted = finish(io, (*server)->accept());
  ASSERT_TRUE(accepted) << accepted.error().report();
}

TEST(WinPipe, AClientInAnotherProcessIsAcceptedWithItsProcessId) {
  asio::io_context io;
  const fs::path name = unique_pipe();
  auto server = platform::system_pipes().serve(io.get_executor(), name);
  ASSERT_TRUE(server);
  // The server already has an instance by now, so it does not matter whether the child opens the
  // pipe before or after accept() starts.
  platform_testing::Child child("pipe-client", {name.string()});
  ASSERT_TRUE(child.started());
  auto accepted = finish(io, (*server)->accept());
  ASSERT_TRUE(accepted) << accepted.error().report();
  ASSERT_TRUE(accepted->peer) << accepted->peer.error().report();
  EXPECT_EQ(accepted->peer->pid, static_cast<pid_t>(child.pid()));
  EXPECT_EQ(accepted->peer->sid, platform_testing::user_sid());

  // Its length is the number of bytes to read: for process 5124 it is "5124\n", five bytes.
  const std::string hello = std::to_string(child.pid()) + "\n";
  EXPECT_EQ(read_exactly(io, accepted->socket, hello.size()), hello);
  asio::write(accepted->socket, asio::buffer(std::string("echo")));
  EXPECT_EQ(read_exactly(io, accepted->socket, 4), "echo");
  // Waited for last, since the child leaves only after its echo; 0 also confirms that it wrote the
  // echo without an error.
  EXPECT_EQ(child.wait(), 0u);
}

TEST(WinPipe, OnlySystemOrAdministratorsOwnATrustedPipe) {
  struct Case {
    const char* sid;
    bool trusted;
  };
  // Among the refused owners are an ordinary account, the built-in Users group (S-1-5-32-545) and
  // Local Service (S-1-5-19). The group's SID differs from that of Administrators in its last
  // digit only, so a comparison of prefixes would not pass.
  const Case cases[] = {{"S-1-5-18", true},
                        {"S-1-5-32-544", true},
                        {"S-1-5-21-1004336348-1177238915-682003330-1000", false},
                        {"S-1-5-32-545", false},
                        {"S-1-5-19", false},
                        {"", false}};
  for (const auto& c : cases) {
    // Only the SID is filled in, because the verdict is expected to rest on it alone.
    PeerCredentials owner;
    owner.sid = c.sid;
    EXPECT_EQ(platform::owner_trusted(owner), c.trusted) << c.sid;
  }
}

}  // namespace
