// The helper's GUI-process watch and the failures before it serves.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "helper/helper_mode.h"
#include "platform/fake_route_table.h"
#include "tw/testing/log_lines.h"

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

}  // namespace
}  // namespace helper_test
