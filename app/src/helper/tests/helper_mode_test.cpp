// The helper's GUI-process watch and the failures before it serves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "helper/helper_mode.h"
#include "platform/fake_route_table.h"
#include "tw/testing/log_lines.h"
#include "tw/testing/temp_dir.h"

namespace helper_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

pid_t sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

// How long the watch of `pid` took to end, or none within `limit`.
std::optional<Clock::duration> watch_ends(tw::async::Runtime& rt, std::uint32_t pid, std::chrono::milliseconds period,
                                          std::chrono::milliseconds limit) {
  const auto started = Clock::now();
  auto done = rt.block_on([pid, period, limit]() -> asio::awaitable<bool> {
    auto watch = tarnwell::helper::watch_gui_process(pid, period);
    auto bounded = tw::async::with_timeout(limit, std::move(watch));
    auto ended = co_await std::move(bounded);
    co_return ended.has_value();
  });
  if (!done || !*done) return std::nullopt;
  return Clock::now() - started;
}

TEST(GuiProcessWatch, EndsOnlyWhenTheWatchedProcessIsGone) {
  const pid_t alive = sleeper();  // forked before the runtime's threads exist
  tw::async::Runtime rt({.workers = 1});
  EXPECT_FALSE(watch_ends(rt, 0, 20ms, 300ms));  // no parent given: never

  EXPECT_FALSE(watch_ends(rt, static_cast<std::uint32_t>(alive), 20ms, 300ms));
  ::kill(alive, SIGKILL);
  // Killed but not yet reaped is gone as well.
  auto killed = watch_ends(rt, static_cast<std::uint32_t>(alive), 50ms, 2s);
  ASSERT_TRUE(killed);
  EXPECT_GE(*killed, 50ms);  // noticed at the first check
  ::waitpid(alive, nullptr, 0);

  // A process that no longer exists is gone at once, before any check.
  auto reaped = watch_ends(rt, static_cast<std::uint32_t>(alive), 10s, 2s);
  ASSERT_TRUE(reaped);
  EXPECT_LT(*reaped, 1s);
}

TEST(HelperRun, FailuresBeforeServingAreTheRolesError) {
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  const fs::path folder = fs::temp_directory_path() / ("tw-helper-run-" + std::to_string(::getpid()));
  fs::create_directories(folder / "state");
  tarnwell::helper::HelperOptions options;
  options.recovery = {folder / "state", folder, std::make_shared<platform::FakeRouteTable>()};

  auto missing = tarnwell::helper::run("tcp:127.0.0.1:9", (folder / "none.token").string(), 0, options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "read token " + (folder / "none.token").string());

  std::ofstream(folder / "helper-1.token") << "t\n";
  // The journal of an earlier run is replayed before the connect, which nobody answers.
  std::ofstream(folder / "state" / "netstate.json") << "{\"version\": 1, \"pid\": 7, \"entries\": []}";
  auto refused = tarnwell::helper::run("tcp:127.0.0.1:9", (folder / "helper-1.token").string(), 0, options);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().report().starts_with("connect 127.0.0.1:9: ")) << refused.error().report();
  EXPECT_TRUE(log.has("WARN restored 0 network change(s) left by a previous run"));

  auto bad_address = tarnwell::helper::run("udp:1", (folder / "helper-1.token").string(), 0, options);
  EXPECT_FALSE(bad_address);
  fs::remove_all(folder);
}

// The first line a peer on loopback receives from `run`, which then loses its connection.
std::string hello_of_run(const fs::path& token_file, tarnwell::helper::HelperOptions options) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return "(no listener)";
  }
  std::string line;
  std::thread peer([&] {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return;
    const int fd = ::accept(listener, nullptr, nullptr);
    char c = 0;
    pollfd q{fd, POLLIN, 0};
    while (::poll(&q, 1, 10'000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    ::close(fd);
  });
  const std::string ipc = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  (void)tarnwell::helper::run(ipc, token_file.string(), 0, std::move(options));
  peer.join();
  ::close(listener);
  return line;
}

TEST(HelperRun, TheHelloCarriesTheTokenWithUnicodeWhiteSpaceTrimmed) {
  tw::testing::TempDir folder("tw-helper-token");
  fs::create_directories(folder.path() / "state");
  tarnwell::helper::HelperOptions options;
  options.recovery = {folder.path() / "state", folder.path(), std::make_shared<platform::FakeRouteTable>()};
  // No-break space and ideographic space are white space as much as the line feed is.
  std::ofstream(folder.path() / "helper-1.token") << "\u3000\u00A0 t0k\u00A0en\u00A0\r\n\u3000";
  const auto line = hello_of_run(folder.path() / "helper-1.token", options);
  EXPECT_TRUE(line.starts_with(std::string(R"({"evt":"hello","token":"t0k)") + "\u00A0" + R"(en","version":1,)"))
      << line;
}

}  // namespace
}  // namespace helper_test
