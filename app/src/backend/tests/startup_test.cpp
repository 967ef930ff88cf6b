// The backend thread's start and end: the rolled usage counters come first, the first
// commands reach their tasks, the controller is chosen by TARNWELL_MOCK, and closing the
// queue stops the tunnel, sends shutdown, pauses and saves usage.json.

#include "support.h"

#include "vpn/helper_vpn.h"
#include "vpn/mock_vpn.h"

namespace backend_testing {
namespace {

using tb::event::ServiceStatus;

class StartUp : public BackendFixture {};

// One stored usage.json and the counters expected after the roll. With offsets -1 and 0 the stored
// day is over but the month is not, so 10/20 become 0/0 while 30/40 stay; with -31 and -1 both
// pairs restart and only the totals 50/60 are kept.
struct RollCase {
  const char* name;
  std::int64_t day_offset;    // the stored day relative to today
  std::int64_t month_offset;  // the stored month relative to this month
  bool file = true;
  tb::Usage expected;  // day and month filled in by the test
};

TEST_F(StartUp, FirstEventIsTheRolledUsageThenServiceStatus) {
  const auto today = tb::day_and_month(now_);
  const RollCase cases[] = {
      {"same day", 0, 0, true, {10, 20, 30, 40, 50, 60}},
      {"yesterday", -1, 0, true, {0, 0, 30, 40, 50, 60}},
      {"last month", -31, -1, true, {0, 0, 0, 0, 50, 60}},
      {"no file", 0, 0, false, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round's backend saved this file while stopping; left in place, it would feed
    // the "no file" case.
    fs::remove(dir_ / "usage.json");
    if (c.file) {
      write_file(dir_ / "usage.json",
                 fmt::format(R"({{"today_down":10,"today_up":20,"month_down":30,"month_up":40,"total_down":50,)"
                             R"("total_up":60,"day":{},"month":{}}})",
                             today.day + c.day_offset, today.month + c.month_offset));
    }
    // Reuses the case's flag only to see both values of `installed` reported in ServiceStatus.
    control_->installed_ = c.file;
    start_backend();
    // next() and not next_of(): the order is under test, and next_of() would silently skip an
    // event that came too early.
    auto first = probe_->next();
    ASSERT_TRUE(first);
    auto* usage = std::get_if<tb::event::Usage>(&*first);
    ASSERT_NE(usage, nullptr) << tb::kind_name(*first);
    tb::Usage expected = c.expected;
    // Whatever day was stored, the event must carry today's day and month, even when there was no
    // file.
    expected.day = today.day;
    expected.month = today.month;
    EXPECT_EQ(usage->usage, expected);
    EXPECT_EQ(usage->rx_bps, 0u);
    EXPECT_EQ(usage->tx_bps, 0u);
    auto second = probe_->next();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, tb::BackendEvent(ServiceStatus{c.file, false, std::nullopt}));
    // A lower bound, as the count carries over from one round to the next.
    EXPECT_GE(repaints_.load(), 2);
    stop_backend();
  }
}

// The answers are registered before the start, since requests may go out as soon as the backend
// has its token.
TEST_F(StartUp, TheGuisFirstCommandsRunAndTheWatcherStarts) {
  service_->answer("GET", "/v1/user/profile", Answer::json(R"({"ok":true,"data":{"id":7,"email":"a@b.test"}})"));
  service_->answer("GET", "/v1/user/status", Answer::json(R"({"ok":true,"data":{"is_active":true}})"));
  service_->answer("GET", "/v1/support/tickets", Answer::json(R"({"ok":true,"data":{"tickets":[]}})"));
  start_and_settle("tok-1");
  send(tb::command::LoadCountries{});
  send(tb::command::RefreshAccount{});
  send(tb::command::CheckUpdate{});
  send(tb::command::RefreshRoutingList{"ru", false});
  // No command asks for this task: the backend starts it by itself. The other lines each answer a
  // command sent above, and all are waited for because the tasks run on the backend's side.
  EXPECT_TRUE(journal_.wait_for("task watch_tunnel_events"));
  EXPECT_TRUE(journal_.wait_for("task load_countries"));
  EXPECT_TRUE(journal_.wait_for("task check_update"));
  EXPECT_TRUE(journal_.wait_for("task refresh_routing_list ru force=0"));
  auto profile = probe_->next_of<tb::event::Profile>();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->user.id, 7);
  EXPECT_TRUE(probe_->next_of<tb::event::Status>());
  auto tickets = probe_->next_of<tb::event::Tickets>();
  ASSERT_TRUE(tickets);
  EXPECT_TRUE(tickets->tickets.has_value());
}

TEST_F(StartUp, DroppingTheHandleStopsShutsDownPausesAndSavesUsage) {
  start_and_settle();
  // Nothing is saved before the end, so the file found below must come from the shutdown.
  ASSERT_FALSE(fs::exists(dir_ / "usage.json"));
  const auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(handle_->shut_down(5s));
  const auto ended = std::chrono::steady_clock::now();
  const auto lines = journal_.lines();
  const int stop = journal_.index_of("vpn stop");
  const int shutdown = journal_.index_of("vpn shutdown");
  ASSERT_GE(stop, 0);
  // index_of() gives -1 for a missing line, so being greater than `stop` proves both that shutdown
  // was called and that it came second.
  ASSERT_GT(shutdown, stop);
  // Measured around the whole shut_down() call, so it bounds the pause from below only.
  EXPECT_GE(ended - dropped, 300ms);
  ASSERT_TRUE(fs::exists(dir_ / "usage.json")) << "usage.json was not written";
  EXPECT_NE(read_file(dir_ / "usage.json").find(fmt::format("\"day\":{}", tb::day_and_month(now_).day)),
            std::string::npos);
  handle_.reset();
}

TEST_F(StartUp, ACommandAfterTheBackendEndedIsDropped) {
  start_and_settle();
  ASSERT_TRUE(handle_->shut_down(5s));
  // The handle outlives the backend thread, so sending must still be harmless for its owner.
  handle_->send(tb::command::LoadCountries{});
  // One look is enough: shut_down() returned true, so the backend has ended and cannot start the
  // task later.
  EXPECT_EQ(journal_.index_of("task load_countries"), -1);
  handle_.reset();
}

// The GUI learns that the backend is gone once its events are drained, so that state it
// waits on (a pending checkout) can be cleared.
TEST_F(StartUp, TheHandleTellsAnEndedBackendFromAQuietOne) {
  start_and_settle();
  while (handle_->try_recv()) {
  }
  EXPECT_FALSE(handle_->ended());  // running, nothing pending
  ASSERT_TRUE(handle_->shut_down(5s));
  // The shutdown itself may leave events behind, and they have to be read before ended() can be
  // true.
  while (handle_->try_recv()) {
  }
  EXPECT_TRUE(handle_->ended());
  handle_.reset();
}

TEST(ChooseVpn, TarnwellMockSelectsTheMockEvenWhenEmpty) {
  tw::async::Runtime rt({.workers = 1, .name = "choose-test"});
  // Asks only whether the variable exists, not what it holds, so an empty value counts as set.
  const tb::EnvProbe from_environment = [](const char* name) { return std::getenv(name) != nullptr; };
#ifdef _WIN32
  set_env("TARNWELL_MOCK", "1");  // the CRT holds no empty variable here
#else
  set_env("TARNWELL_MOCK", "");
#endif
  auto mock = tb::choose_vpn(rt.handle(), from_environment, "/tmp/unused-helper-dir");
  EXPECT_NE(dynamic_cast<tv::MockVpn*>(mock.get()), nullptr);
  // Removing the variable sets up the second half and also keeps the choice from leaking into
  // later tests of this process.
  set_env("TARNWELL_MOCK", nullptr);
  auto real = tb::choose_vpn(rt.handle(), from_environment, "/tmp/unused-helper-dir");
  EXPECT_NE(dynamic_cast<tv::HelperVpn*>(real.get()), nullptr);
}

}  // namespace
}  // namespace backend_testing
