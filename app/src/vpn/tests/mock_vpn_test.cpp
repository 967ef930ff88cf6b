// The mock controller with a fake clock and a chosen random source: the state sequence of
// a connect, the fail list, a stop or a second start while a task runs, and the rates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support.h"
#include "tw/testing/log_lines.h"
#include "vpn/fail_list.h"
#include "vpn/helper_vpn.h"
#include "vpn/mock_vpn.h"

namespace {

using namespace vpn_testing;
using tarnwell::vpn::MockVpn;
using tarnwell::vpn::TunnelEvent;

// Drives MockVpn through connects, failures, stops and restarts, mostly on a FakeClock, and
// compares the events a subscriber receives as short texts. A typical test subscribes before it
// calls start(), lets the new task fall asleep with settle(), then moves time with pass() and
// drains the receiver. The fail list lives in the process environment and the log sink is shared
// by the whole process, so the fixture resets both for its test.
tw_protocol::StartParams params(std::string server) {
  tw_protocol::StartParams p;
  p.server = std::move(server);
  p.sni = "www.example.com";
  return p;
}

// Gives the queued numbers in turn, then `rest` for ever.
struct Draws {
  // source() returns a function that points back at this object, so a Draws must be declared
  // before the Fixture that draws from it and outlive it.
  explicit Draws(std::deque<double> first, double rest = 0.5) : queued(std::move(first)), rest(rest) {}
  std::function<double()> source() {
    return [this] {
      std::lock_guard lock(mu);
      if (queued.empty()) return rest;
      const double r = queued.front();
      queued.pop_front();
      return r;
    };
  }
  std::mutex mu;
  std::deque<double> queued;
  double rest;
};

// Members are destroyed in reverse order: the controller first, then the runtime, then the clock
// its tasks sleep on. Keep that order when adding members.
struct Fixture {
  explicit Fixture(std::function<double()> random = {})
      : vpn(rt.handle(), {.sleep = clock.sleeper(), .random = std::move(random)}) {
    // This clears the variable, so a test that wants a fail list must set it after building the
    // fixture and before start().
    set_mock_fail(nullptr);
  }
  tw::testing::LogLines& log = fresh_log();
  FakeClock clock;  // outlives the runtime's tasks that sleep on it
  tw::async::Runtime rt{{.workers = 2}};
  MockVpn vpn;
  // Lets `d` pass and waits until the tasks have done what it woke them for.
  void pass(std::chrono::milliseconds d) {
    // advance() removes due sleepers from its list before waking them, so settle() sees too few
    // sleepers until the woken task sleeps again or ends. A task that sleeps again counts from the
    // new time, so one long pass wakes it once, not once per period.
    clock.advance(d);
    settle(rt, clock);
  }
};

TEST(MockVpn, ProbingThenConnectedAfterTheDelayThenStatsEverySecond) {
  // Equal pairs make the order of the receive and send draws irrelevant. For receive, 58 + 0.25 x
  // 10 = 60.5 Mbit/s, then (0.95 - 0.45) x 8 = 4 more gives 64.5.
  Draws draws({0.25, 0.25, 0.95, 0.95, 0.45, 0.45});
  Fixture f(draws.source());
  auto rx = f.vpn.subscribe();
  f.vpn.start(params("node-a"));
  // The task must be asleep before time moves, because its wake-up time is reckoned from the clock
  // when it goes to sleep.
  settle(f.rt, f.clock);
  EXPECT_EQ(drain(rx), std::vector<std::string>{"probing None"});
  // Stopping 1 ms short and then passing the last one pins the delay at exactly 1100 ms; the
  // statistics period is pinned the same way below.
  f.pass(1099ms);
  EXPECT_EQ(drain(rx), std::vector<std::string>{});
  f.pass(1ms);
  EXPECT_EQ(drain(rx), std::vector<std::string>{"connected None"});
  f.pass(999ms);
  EXPECT_EQ(drain(rx), std::vector<std::string>{});
  f.pass(1ms);
  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  auto stats = std::get<TunnelEvent::Stats>(*first);
  // First rates 60.5 and 14 Mbit/s, then one step up by about 4 and 1.5.
  EXPECT_EQ(stats.rx_bytes, stats.rx_bps);
  EXPECT_EQ(stats.tx_bytes, stats.tx_bps);
  // Mbit/s times 125'000 gives bytes per second, here 8,062,500. The tolerance of 1 allows for
  // rounding to a whole number.
  EXPECT_NEAR(double(stats.rx_bps), 64.5 * 125'000, 1);
  EXPECT_NEAR(double(stats.tx_bps), 15.5 * 125'000, 1);
  f.pass(1000ms);
  auto second = rx.try_recv();
  ASSERT_TRUE(second);
  auto next = std::get<TunnelEvent::Stats>(*second);
  EXPECT_EQ(next.rx_bytes, stats.rx_bytes + next.rx_bps);
  EXPECT_EQ(next.tx_bytes, stats.tx_bytes + next.tx_bps);
  EXPECT_NEAR(double(next.rx_bps), 64.5 * 125'000, 1);  // (0.45 - 0.45) x 8: no change
  EXPECT_NEAR(double(next.tx_bps), 15.5 * 125'000, 1);
  EXPECT_EQ(drain(rx), std::vector<std::string>{});
  EXPECT_EQ(f.log.take(), std::vector<std::string>{"INFO mock vpn: start node-a (sni www.example.com)"});
}

TEST(MockVpn, TheFailListNamesServersExactly) {
  struct Case {
    std::optional<std::string> env;
    std::string server;
    std::string outcome;
  };
  const std::string failed = "failed Some(\"probe failed (mock)\")";
  // A lone star fails any server, even one with an empty name, but "node-a*" is an ordinary name.
  // List entries are trimmed, Unicode spaces included, while the server name is not, so " a "
  // connects. Empty entries never match an empty server name, and a value that is not UTF-8 counts
  // as no list.
  const std::vector<Case> cases = {
      {std::nullopt, "node-a", "connected None"},
      {"*", "node-a", failed},
      {"*", "", failed},
      {" a , b ", "a", failed},
      {" a , b ", "b", failed},
      {" a , b ", "ab", "connected None"},
      {" a , b ", "c", "connected None"},
      {" a , b ", " a ", "connected None"},
      {"a,,b", "", "connected None"},
      {"\u00a0a\u3000,\tb\n", "a", failed},
      {"", "node-a", "connected None"},
      {"node-a*", "node-a", "connected None"},
      {"\xff" "a", "\xff" "a", "connected None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("<unset>") + " / " + c.server);
    // A new fixture for each case also removes the list the case before it left in the
    // environment.
    Fixture f;
    if (c.env) set_mock_fail(c.env->c_str());
    auto rx = f.vpn.subscribe();
    f.vpn.start(params(c.server));
    settle(f.rt, f.clock);
    f.pass(1100ms);
    EXPECT_EQ(drain(rx), (std::vector<std::string>{"probing None", c.outcome}));
  }
}

TEST(MockVpn, FailListParsing) {
  using tarnwell::vpn::parse_fail_list;
  using V = std::vector<std::string>;
  EXPECT_EQ(parse_fail_list(std::nullopt), V{});
  EXPECT_EQ(parse_fail_list(" a , b "), (V{"a", "b"}));
  // Entries left empty by trimming are dropped, while spaces inside a name are kept, as the next
  // line shows.
  EXPECT_EQ(parse_fail_list(",, ,"), V{});
  EXPECT_EQ(parse_fail_list("x y, z"), (V{"x y", "z"}));
  EXPECT_EQ(parse_fail_list("ok,\xc3"), V{});  // cut UTF-8: the whole value is refused
  EXPECT_EQ(parse_fail_list("\xed\xa0\x80"), V{});  // an encoded surrogate
  EXPECT_EQ(parse_fail_list("ünï , ✓"), (V{"ünï", "✓"}));
}

TEST(MockVpn, AStopWhileProbingGivesProbingAndStoppedOnly) {
  Fixture f;
  auto rx = f.vpn.subscribe();
  f.vpn.start(params("node-a"));
  settle(f.rt, f.clock);
  f.pass(600ms);
  // The stop is reported at 600 ms, but the task sleeps on until its delay ends at 1100 ms, hence
  // the 500 ms pass that follows.
  f.vpn.stop();
  f.pass(500ms);  // the task wakes, sees the stop and ends
  f.pass(5000ms);
  EXPECT_EQ(drain(rx), (std::vector<std::string>{"probing None", "stopped None"}));
  EXPECT_EQ(f.rt.live_tasks(), 0u);
}

// On the fake clock the first task connects at 1100 ms and counts at 2100. The second start comes
// at 2600, so the first task wakes at 3100 and the second connects at 3700. The replaced
// connection gets no stopped event.
TEST(MockVpn, ASecondStartSilencesTheFirst) {
  Fixture f;
  auto rx = f.vpn.subscribe();
  f.vpn.start(params("node-a"));
  settle(f.rt, f.clock);
  f.pass(1100ms);
  f.pass(1000ms);
  ASSERT_EQ(drain(rx).size(), 3u);  // probing, connected, stats
  f.pass(500ms);
  f.vpn.start(params("node-b"));
  settle(f.rt, f.clock);
  EXPECT_EQ(drain(rx), std::vector<std::string>{"probing None"});
  f.pass(500ms);  // the first task's next statistics are due: it ends instead
  EXPECT_EQ(drain(rx), std::vector<std::string>{});
  f.pass(600ms);
  EXPECT_EQ(drain(rx), std::vector<std::string>{"connected None"});
  EXPECT_EQ(f.rt.live_tasks(), 1u);
}

TEST(MockVpn, RatesStayWithinTheirBounds) {
  struct Case {
    const char* name;
    std::function<double()> random;  // empty: the system-seeded generator
    std::optional<std::pair<std::uint64_t, std::uint64_t>> settles_at;
  };
  // A constant draw pushes the rate one way until it reaches a bound. At 0 the receive rate falls
  // 0.45 x 8 = 3.6 Mbit/s a step, from 58 to the floor of 20 in 11 steps, so 100 steps are ample.
  const std::vector<Case> cases = {
      {"system random", {}, std::nullopt},
      {"always 0", [] { return 0.0; }, std::pair<std::uint64_t, std::uint64_t>{2'500'000, 750'000}},
      {"just under 1", [] { return 0.9999999999; }, std::pair<std::uint64_t, std::uint64_t>{11'875'000, 3'500'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.random);
    auto rx = f.vpn.subscribe();
    f.vpn.start(params("node-a"));
    settle(f.rt, f.clock);
    f.pass(1100ms);
    ASSERT_EQ(drain(rx).size(), 2u);
    std::uint64_t rx_total = 0, tx_total = 0;
    TunnelEvent::Stats last;
    // Each pass must be one period long to yield one event. The running sums check that the byte
    // totals are exactly the sum of the reported rates, clamped ones included.
    for (int i = 0; i < 100; ++i) {
      f.pass(1000ms);
      auto e = rx.try_recv();
      ASSERT_TRUE(e) << "step " << i;
      last = std::get<TunnelEvent::Stats>(*e);
      EXPECT_GE(last.rx_bps, 2'500'000u);
      EXPECT_LE(last.rx_bps, 11'875'000u);
      EXPECT_GE(last.tx_bps, 750'000u);
      EXPECT_LE(last.tx_bps, 3'500'000u);
      rx_total += last.rx_bps;
      tx_total += last.tx_bps;
      EXPECT_EQ(last.rx_bytes, rx_total);
      EXPECT_EQ(last.tx_bytes, tx_total);
    }
    if (c.settles_at) {
      EXPECT_EQ(last.rx_bps, c.settles_at->first);
      EXPECT_EQ(last.tx_bps, c.settles_at->second);
    }
  }
}

TEST(MockVpn, TheOtherOperationsAnswerLikeAWorkingController) {
  Fixture f;
  auto rx = f.vpn.subscribe();
  // The answer is already there when ready() returns, so no waiting is needed.
  auto answer = f.vpn.ready().try_recv();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  EXPECT_FALSE(f.vpn.ping({"a.example:443"}));
  f.vpn.set_adblock(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"ads.example"}));
  f.vpn.shutdown();
  tw_protocol::RoutingSpec routing;
  routing.direct_suffixes = {"ru", "su", "xn--p1ai"};
  routing.direct_cidrs = {"10.0.0.0/8"};
  routing.direct_geoip = {"RU", "BY"};
  routing.adblock = true;
  f.vpn.update_routing(routing);
  // None of the calls above sends an event, and only the routing change is logged.
  EXPECT_EQ(drain(rx), std::vector<std::string>{});
  EXPECT_EQ(f.log.take(), std::vector<std::string>{
                              "INFO mock vpn: routing hot-swap (3 suffixes, 1 cidrs, geoip [\"RU\", \"BY\"], adblock true)"});
  // stop() reports stopped even though nothing was started.
  f.vpn.stop();
  EXPECT_EQ(drain(rx), std::vector<std::string>{"stopped None"});
}

}  // namespace

namespace {

// A receiver that falls behind keeps the last 256 events of the real controller, 64 of the
// mock's, and is told how many it missed.
TEST(EventChannels, KeepTheirCapacities) {
  fresh_log();
  tw::async::Runtime rt({.workers = 2});
  tarnwell::vpn::HelperVpn helper(rt.handle(), "/nonexistent", ScriptedLinks().set_up());
  tarnwell::vpn::MockVpn mock(rt.handle());
  struct Case {
    tarnwell::vpn::Vpn& vpn;
    std::uint64_t capacity;
  };
  for (Case c : {Case{helper, 256}, Case{mock, 64}}) {
    SCOPED_TRACE(c.capacity);
    auto rx = c.vpn.subscribe();
    // Each stop() sends one event with no connection running, so 266 calls on a channel of 256
    // overwrite the 10 oldest.
    for (std::uint64_t i = 0; i < c.capacity + 10; ++i) c.vpn.stop();
    // The lag notice comes before the kept events and must be taken here, since drain() returns at
    // the first error.
    auto lag = rx.try_recv();
    ASSERT_FALSE(lag);
    EXPECT_EQ(lag.error().kind(), tw::async::Errc::lagged);
    EXPECT_EQ(rx.last_missed(), 10u);
    EXPECT_EQ(drain(rx).size(), c.capacity);
  }
}

}  // namespace
