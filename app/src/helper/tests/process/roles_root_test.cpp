// The privileged roles against another user and a real route table: a client of another
// uid, and a journal left behind by a killed session in a network namespace.
#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "child.h"
#include "platform/known_folders.h"
#include "platform/route_table.h"
#include "platform_testing/netns.h"
#include "platform_testing/other_user.h"
#include "tw_net/journal/journal.h"
#include "tw_net/windows/state_dir.h"

namespace process_test {
namespace {

namespace fs = std::filesystem;

// Runs the built executable as root in two scenarios. In the first, a client forked under another
// uid connects to the service and passes the first line it got back to the test, which then
// compares it with what a root client receives. In the second, a forked process records route
// changes in the journal, makes them and dies by SIGKILL; a `--cleanup` run then has to put the
// routes back. Both use the platform's fixed folders, so each test first removes the file there
// that would change its result.
const std::string kProduct = TARNWELL_BINARY;
const std::string kSocket = platform::service_socket_path().string();

// In the child under uid 65534: connects to the service (waiting for it to listen) and
// reports the first line it reads.
void first_line_as_nobody(int report) {
  std::string line;
  // Up to 100 tries with 100 ms between them give the service about 10 s to start listening. The
  // first connection ends the loop, even if it yields no line.
  for (int attempt = 0; attempt < 100 && line.empty(); ++attempt) {
    PipeClient client(kSocket);
    if (client.connected()) {
      line = client.next_line();
      break;
    }
    ::usleep(100'000);
  }
  // The length goes first because the reader must size its buffer; an empty line arrives as a bare
  // 0.
  const std::uint32_t size = static_cast<std::uint32_t>(line.size());
  (void)!::write(report, &size, sizeof size);
  (void)!::write(report, line.data(), line.size());
}

TEST(ServiceOwner, AClientOfAnotherUserGetsNotOwner) {
  ASSERT_TRUE(platform_testing::running_as_root());
  fs::remove(platform::service_install_dir() / "owner-uid");  // no record: root alone owns it
  // Started before the service, so the retries in first_line_as_nobody bridge the gap until the
  // socket exists.
  platform_testing::ChildAsNobody stranger(first_line_as_nobody);
  Child service(kProduct, {"--service"});
  ASSERT_TRUE(service.wait_for_err("service listening on")) << service.err();

  std::uint32_t size = 0;
  ASSERT_TRUE(stranger.read_report(&size, sizeof size));
  std::string line(size, '\0');
  ASSERT_TRUE(stranger.read_report(line.data(), size));
  EXPECT_EQ(line, R"({"evt":"result","cmd":"hello","ok":false,"error":"not-owner"})");

  // The owner is served after the stranger was sent away.
  PipeClient owner(kSocket);
  // Only the start of the hello is compared, since the fields after the token vary from run to
  // run.
  EXPECT_NE(owner.next_line().find(R"({"evt":"hello","token":"")"), std::string::npos);
  service.signal(SIGINT);
  EXPECT_EQ(service.wait(), 0);
  EXPECT_NE(service.err().find("client refused (pid " + std::to_string(stranger.pid()) + "): user 65534"),
            std::string::npos)
      << service.err();
}

const auto kUserNet = asio::ip::make_address("198.51.100.0");
const auto kGateway = asio::ip::make_address("192.0.2.254");
const auto kSplit = asio::ip::make_address("0.0.0.0");

// Matches on destination and prefix alone, not on gateway or interface. A table that cannot be
// listed gives false, the same as an absent route.
bool has_route(platform::RouteTable& table, const asio::ip::address& dest, std::uint8_t prefix) {
  auto rows = table.list();
  if (!rows) return false;
  for (const auto& r : *rows) {
    if (r.destination == dest && r.prefix == prefix) return true;
  }
  return false;
}

// What a session does before it is killed: takes the lock, journals each change before it
// makes it, and dies holding everything.
[[noreturn]] void killed_session(std::uint32_t if_index) {
  auto table = platform::make_system_route_table();
  const fs::path state = platform::privileged_state_dir();
  auto lock = tw_net::windows::StateLock::acquire(state);
  // Each step has its own exit code, so the parent's failure message tells which one failed.
  // `_exit` keeps the forked copy from running the test program's exit handlers.
  if (!lock) ::_exit(10);
  auto journal = tw_net::journal::Journal::create(state, *table, tw_net::windows::privileged_root());
  if (!journal) ::_exit(11);
  using tw_net::journal::Undo;
  // Recorded before the change: a kill between the two steps leaves an entry too many, not a route
  // that no entry mentions.
  if (!journal->record(Undo::Route{"0.0.0.0", 1, std::nullopt, if_index, false})) ::_exit(12);
  if (!table->add(kSplit, 1, std::nullopt, if_index)) ::_exit(13);
  if (!journal->record(Undo::RouteRestore{"198.51.100.0", 24, "192.0.2.254", if_index, std::nullopt})) ::_exit(14);
  if (!table->remove(kUserNet, 24, kGateway, if_index)) ::_exit(15);
  ::raise(SIGKILL);
  ::_exit(16);
}

TEST(CleanupNetns, AJournalOfAKilledSessionIsReplayedAndTheRoutesAreBack) {
  ASSERT_TRUE(platform_testing::running_as_root());
  platform_testing::ScopedNetns ns("twclean");
  ASSERT_TRUE(ns.ok());
  // Processes started from here on inherit the namespace, so the session, the cleanup and this
  // test's table see the same routes.
  ASSERT_TRUE(ns.enter());
  using platform_testing::run_command;
  ASSERT_EQ(run_command({"ip", "link", "add", "twd0", "type", "veth", "peer", "name", "twd0p"}), 0);
  ASSERT_EQ(run_command({"ip", "link", "set", "twd0p", "up"}), 0);
  ASSERT_EQ(run_command({"ip", "addr", "add", "192.0.2.1/24", "dev", "twd0"}), 0);
  ASSERT_EQ(run_command({"ip", "link", "set", "twd0", "up"}), 0);
  ASSERT_EQ(run_command({"ip", "route", "add", "198.51.100.0/24", "via", "192.0.2.254", "dev", "twd0"}), 0);
  const std::uint32_t index = ::if_nametoindex("twd0");
  ASSERT_NE(index, 0u);
  fs::remove(platform::privileged_state_dir() / "netstate.json");

  const pid_t session = ::fork();
  // Does not return, so the child cannot run on into the checks below.
  if (session == 0) killed_session(index);
  int status = 0;
  ASSERT_EQ(::waitpid(session, &status, 0), session);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "session child exit " << WEXITSTATUS(status);

  auto table = platform::make_system_route_table();
  ASSERT_TRUE(has_route(*table, kSplit, 1));
  ASSERT_FALSE(has_route(*table, kUserNet, 24));

  Child cleanup(kProduct, {"--cleanup"});
  EXPECT_EQ(cleanup.wait(), 0) << cleanup.err();
  // One removed split route and one restored user route make 2.
  EXPECT_EQ(cleanup.out(), "restored 2 network change(s)\n");
  EXPECT_FALSE(has_route(*table, kSplit, 1));
  EXPECT_TRUE(has_route(*table, kUserNet, 24));
  EXPECT_FALSE(fs::exists(platform::privileged_state_dir() / "netstate.json"));

  Child again(kProduct, {"--cleanup"});
  EXPECT_EQ(again.wait(), 0);
  EXPECT_EQ(again.out(), "nothing to restore\n");
}

}  // namespace
}  // namespace process_test
