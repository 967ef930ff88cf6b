// The statistics and path watchers with a fake clock and a fake session's counters.
#include <thread>

#include "helper/handlers.h"
#include "helper/watchers.h"
#include "loop_fixture.h"
#include "tw/testing/log_lines.h"

namespace helper_test {
namespace {

using Clock = std::chrono::steady_clock;
using tarnwell::helper::HelperState;
using tarnwell::helper::PathWatcher;
using tarnwell::helper::StatsMeter;
using Stats = HelperEvent::Stats;

TEST(StatsMeter, RatesBetweenSamples) {
  StatsMeter meter;
  const Clock::time_point t0{};
  EXPECT_EQ(meter.sample({1000, 500}, t0), (Stats{1000, 500, 0, 0}));        // first: rates 0
  // A rate is the growth since the previous sample over the time between them: (3000 - 1000) / 2 s
  // = 1000 and (1500 - 500) / 2 s = 500.
  EXPECT_EQ(meter.sample({3000, 1500}, t0 + 2s), (Stats{3000, 1500, 1000, 500}));
  // Parts of a second count: 100 bytes in 0.25 s make 400 per second.
  EXPECT_EQ(meter.sample({3100, 1500}, t0 + 2s + 250ms), (Stats{3100, 1500, 400, 0}));
  // 10 is below the previous 3100, so the rate is 0 instead of a wrapped difference. The lower
  // sample still becomes the new base: the next line's 1 byte is counted from 10.
  EXPECT_EQ(meter.sample({10, 20}, t0 + 3s), (Stats{10, 20, 0, 0}));         // counters restarted
  EXPECT_EQ(meter.sample({11, 20}, t0 + 3s), (Stats{11, 20, 1000, 0}));      // elapsed raised to 1 ms
  // Nearly 2^64 bytes within 1 ms would need a rate about 1000 times larger than 64 bits hold, so
  // it stops at the maximum.
  EXPECT_EQ(meter.sample({~0ull, 20}, t0 + 3s), (Stats{~0ull, 20, ~0ull, 0}));  // saturates
  // Drops the base, so the next sample counts as a first one and has no rates.
  meter.forget();
  EXPECT_EQ(meter.sample({50, 60}, t0 + 4s), (Stats{50, 60, 0, 0}));
}

// Drives PathWatcher by hand, with no task or timer: a test sets what the fake session reports
// through the shared knobs, calls tick() and then drains the queue. The clock is now_, so ages
// such as 59 s and 60 s are exact.
class PathWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    log_ = &tw::testing::LogLines::install();
    options_.clock = [this] { return now_; };
    state_->session = std::make_unique<FakeSession>("203.0.113.7", recorder_, knobs_);
    state_->last_start = good_params();
  }
  // One tick under the lock, as the task runs it.
  std::optional<tw_protocol::StartParams> tick(PathWatcher& watcher) {
    // Nothing else uses the record here, so the lock must be free. The guard lives until the tick
    // has returned.
    auto guard = state_->mutex.try_lock();
    EXPECT_TRUE(guard);
    return watcher.tick(*state_, tx_);
  }
  // The defaults describe a healthy path, so a test names only what is wrong with it.
  void set(std::optional<std::uint32_t> traffic_if, std::chrono::seconds failing = 0s, bool egress = true) {
    std::lock_guard lock(knobs_->mutex);
    knobs_->traffic_if = traffic_if;
    knobs_->unreachable = failing;
    knobs_->egress = egress;
  }
  std::vector<HelperEvent> drain() {
    std::vector<HelperEvent> out;
    while (auto e = rx_.try_recv()) out.push_back(std::move(*e));
    return out;
  }

  tw::testing::LogLines* log_ = nullptr;
  tw::async::Runtime runtime_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<SessionKnobs> knobs_ = std::make_shared<SessionKnobs>();
  // No starter is needed: a tick only returns the parameters to restart with and starts nothing
  // itself.
  std::shared_ptr<HelperState> state_ = std::make_shared<HelperState>(runtime_.handle(), nullptr);
  std::pair<tarnwell::helper::EventSender, tarnwell::helper::EventReceiver> queue_ =
      tw::async::UnboundedQueue<HelperEvent>::make();
  // Both refer into queue_, which therefore has to be declared before them.
  tarnwell::helper::EventSender& tx_ = queue_.first;
  tarnwell::helper::EventReceiver& rx_ = queue_.second;
  tarnwell::helper::WatchOptions options_;
  Clock::time_point now_ = Clock::time_point{} + 1000s;
};

TEST_F(PathWatcherTest, TrafficTakenReportsEachChangeOnce) {
  PathWatcher watcher(options_);
  using Taken = HelperEvent::TrafficTaken;
  // Each row is the foreign interface seen by one tick and the events that tick must send. Only a
  // change from the last report counts: the second 7 is silent, 9 is news, and the way back to
  // none is sent once. None on the very first tick is no change.
  const std::vector<std::pair<std::optional<std::uint32_t>, std::vector<HelperEvent>>> ticks = {
      {std::nullopt, {}}, {7, {Taken{7}}}, {7, {}}, {9, {Taken{9}}}, {std::nullopt, {Taken{std::nullopt}}},
      {std::nullopt, {}},
  };
  for (const auto& [foreign, events] : ticks) {
    set(foreign);
    EXPECT_FALSE(tick(watcher));
    EXPECT_EQ(drain(), events) << (foreign ? *foreign : 0);
  }
  EXPECT_EQ(knobs_->route_checks, 6);  // the watchdog's tick, every time
  const std::vector<std::string> expected = {
      "WARN another VPN (interface #7) now gets the traffic instead of our tunnel",
      "WARN another VPN (interface #9) now gets the traffic instead of our tunnel",
      "INFO the traffic goes through our tunnel again"};
  EXPECT_EQ(log_->take(false), expected);

  // Without a session nothing is checked or sent, and the report starts afresh.
  set(7);
  // Sends the first of the two Taken{7} expected below. The tick without a session then clears the
  // report, so the new session sends the same 7 again; without that clearing it would pass as
  // unchanged.
  EXPECT_FALSE(tick(watcher));
  state_->session.reset();
  EXPECT_FALSE(tick(watcher));
  state_->session = std::make_unique<FakeSession>("203.0.113.7", recorder_, knobs_);
  EXPECT_FALSE(tick(watcher));
  EXPECT_EQ(drain(), (std::vector<HelperEvent>{Taken{7}, Taken{7}}));
}

TEST_F(PathWatcherTest, RestartTable) {
  struct Case {
    const char* name;
    std::chrono::seconds failing;
    bool egress;
    std::optional<std::chrono::seconds> last_restart_ago;
    bool has_last_start;
    bool restarts;
  };
  // A restart needs all four: at least 20 s of failing, a physical egress, no restart within the
  // last 60 s and a stored start. The pairs 19/20 and 59/60 pin both limits as inclusive; the
  // other refusals each break one condition.
  const std::vector<Case> cases = {
      {"19 s of failing", 19s, true, std::nullopt, true, false},
      {"20 s of failing", 20s, true, std::nullopt, true, true},
      {"not failing", 0s, true, std::nullopt, true, false},
      {"no physical egress", 45s, false, std::nullopt, true, false},
      {"59 s after the last restart", 30s, true, 59s, true, false},
      {"60 s after the last restart", 30s, true, 60s, true, true},
      {"no start accepted yet", 30s, true, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    // The watcher is new for each case but state_ is shared, so both of its fields are set again
    // below: a case that restarts leaves last_restart at now_, which would hold back the cases
    // after it.
    PathWatcher watcher(options_);
    set(std::nullopt, c.failing, c.egress);
    state_->last_restart = c.last_restart_ago ? std::optional(now_ - *c.last_restart_ago) : std::nullopt;
    if (c.has_last_start) {
      state_->last_start = good_params();
    } else {
      state_->last_start.reset();
    }
    const auto before = state_->last_restart;
    auto restart = tick(watcher);
    EXPECT_EQ(restart.has_value(), c.restarts) << c.name;
    // The tick that asks for a restart also stamps its time, which starts the 60 s wait; a refused
    // one must leave the old time alone.
    EXPECT_EQ(state_->last_restart, c.restarts ? std::optional(now_) : before) << c.name;
  }
  EXPECT_TRUE(log_->has("WARN node connects still fail 20s after the route rebuild; reconnecting the session"));
}

// The tasks themselves, with short periods, in a served connection.
class WatcherTaskTest : public LoopFixture {
 protected:
  tarnwell::helper::LoopContext quick() {
    auto ctx = context();
    // Short periods let several ticks pass within the waits of a test.
    ctx.watch.stats_period = 100ms;
    ctx.watch.path_period = 100ms;
    return ctx;
  }
};

TEST_F(WatcherTaskTest, StatsOnlyWhileASessionRuns) {
  start_loop(quick());
  // Long enough for three periods of 100 ms.
  EXPECT_EQ(client_->next_line(350ms), std::nullopt);  // no session: nothing
  {
    // Set before the start, so that the session's first sample already finds these counters.
    std::lock_guard lock(starter_->knobs()->mutex);
    starter_->knobs()->counters = {100, 10};
  }
  ASSERT_TRUE(client_->send_line(start_line(good_params())));
  // Skips "probing" and "connected"; the event after them is the first sample, which has no rates
  // yet.
  ASSERT_TRUE(client_->next());
  ASSERT_TRUE(client_->next());
  auto first = client_->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<Stats>(*first), (Stats{100, 10, 0, 0}));
  {
    std::lock_guard lock(starter_->knobs()->mutex);
    // Raised right after the first sample, so the whole growth falls into the second one.
    starter_->knobs()->counters = {100 + 5000, 10 + 500};
  }
  auto second = client_->next();
  ASSERT_TRUE(second);
  const auto& s = std::get<Stats>(*second);
  EXPECT_EQ(s.rx_bytes, 5100u);
  // The bounds are wide because the real period varies: 5000 bytes give 50,000 per second at 100
  // ms, 20,000 at 250 ms and 60,000 at about 83 ms.
  EXPECT_GT(s.rx_bps, 20'000u);  // 5000 bytes in about 0.1 s
  EXPECT_LT(s.rx_bps, 60'000u);
  ASSERT_TRUE(client_->send_line(R"({"cmd":"stop"})"));
  std::vector<HelperEvent> after;
  for (int i = 0; i < 6; ++i) {
    // Each wait outlasts the 100 ms period, so statistics that went on after the stop would end up
    // last in the list, where the stop's result is expected.
    if (auto e = client_->next(150ms)) after.push_back(*e);
  }
  // "stopped" and the stop's result, perhaps a stats event queued before the stop, then quiet.
  ASSERT_GE(after.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<HelperEvent::Result>(after.back()));
  client_->close();
  EXPECT_EQ(finish(), "");
}

TEST_F(WatcherTaskTest, TheRestartUsesTheLastStartAsItWasSent) {
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  auto ctx = quick();
  // Keeps periodic statistics out of the exact sequence of events read below.
  ctx.watch.stats_period = std::chrono::hours(1);
  start_loop(ctx);
  auto params = good_params();
  // The start and the later update name different hosts, so the second plan shows which of the two
  // the restart used.
  params.routing.direct_exact = {"from-the-start.example"};
  ASSERT_TRUE(client_->send_line(start_line(params)));
  ASSERT_TRUE(client_->next());
  ASSERT_TRUE(client_->next());
  ASSERT_TRUE(client_->send_line(R"({"cmd":"update_routing","routing":{"direct_exact":["later.example"]}})"));
  ASSERT_TRUE(client_->next());
  {
    std::lock_guard lock(starter_->knobs()->mutex);
    // Above the 20 s limit. The knobs are the starter's, so the session made by the restart
    // reports the same 25 s.
    starter_->knobs()->unreachable = 25s;
  }
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"state","state":"probing","detail":null})");
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"state","state":"connected","detail":"203.0.113.7"})");
  // The new session fails as long; a second restart waits for 60 s.
  EXPECT_EQ(client_->next_line(500ms), std::nullopt);
  auto plans = starter_->plans();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[1].rules.exact, (std::vector<std::string>{"from-the-start.example"}));
  // Old and new session share this name; one teardown means that the replaced one is gone and the
  // new one still runs.
  EXPECT_EQ(starter_->recorder()->count("teardown 203.0.113.7"), 1u);
  EXPECT_TRUE(log.has("WARN node connects still fail 25s after the route rebuild; reconnecting the session"));
  client_->close();
  EXPECT_EQ(finish(), "");
}

}  // namespace
}  // namespace helper_test
