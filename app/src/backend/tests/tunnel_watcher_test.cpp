// The tunnel-event watcher driven through the tunnel controller's broadcast by a script:
// each step sets the clocks (and phase when it says so), sends one event and checks what
// the GUI, the analytics hook and usage.json saw.
#include <condition_variable>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backend/tunnel_watcher.h"
#include "lists_support.h"

namespace lists_testing {
namespace {

using Strings = std::vector<std::string>;
using std::chrono::milliseconds;
using tv::TunnelEvent;
using tv::TunnelState;

// Turns an event into one line for the script to compare: pairs are down/up, the rate is rx/tx.
// Kinds the script does not expect still give a line, so a stray event fails the comparison
// instead of vanishing.
std::string describe(const tb::BackendEvent& e) {
  if (auto* u = std::get_if<tb::event::Usage>(&e)) {
    return fmt::format("Usage today={}/{} month={}/{} total={}/{} rate={}/{}", u->usage.today_down,
                       u->usage.today_up, u->usage.month_down, u->usage.month_up, u->usage.total_down,
                       u->usage.total_up, u->rx_bps, u->tx_bps);
  }
  if (auto* c = std::get_if<tb::event::Conn>(&e)) {
    return std::holds_alternative<tb::conn_state::Disconnected>(c->state) ? "Conn Disconnected" : "Conn other";
  }
  if (auto* t = std::get_if<tb::event::Toast>(&e)) {
    if (auto* f = std::get_if<tb::notice::ConnectFailed>(&t->notice)) return "Toast connect_failed " + f->text;
    if (auto* f = std::get_if<tb::notice::TrafficTaken>(&t->notice)) return "Toast traffic_taken " + f->text;
    return "Toast other";
  }
  return "other event";
}

// The same for an analytics report. A missing value prints as "-", and a duration in milliseconds,
// so 30 s is "30000ms".
std::string describe(std::string_view type, const tb::TunnelReport& r) {
  auto opt = [](const std::optional<std::string>& s) { return s ? *s : std::string("-"); };
  return fmt::format("track {} sid={} cc={} host={} reason={} detail={} dur={}", type, opt(r.session_id),
                     opt(r.country_code), opt(r.server_hostname), r.error_reason, opt(r.details),
                     r.duration ? std::to_string(std::chrono::duration_cast<milliseconds>(*r.duration).count()) + "ms"
                                : std::string("-"));
}

// The two lists are complete: an empty one means that nothing may arrive. Without set_phase, the
// phase left by the step before stays.
struct Step {
  std::string name;
  std::optional<std::uint8_t> set_phase;  // before the event
  std::chrono::sys_seconds wall;
  milliseconds mono;  // since the watcher started
  TunnelEvent event;
  Strings gui;
  Strings analytics;
  bool saved = false;  // usage.json written by this step
};

class TunnelWatcherTest : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    // These hooks run on the watcher's side while the test reads from its own thread, so the
    // results go through record() and the clocks through atomics.
    hooks_.track = [this](std::string_view type, tb::TunnelReport r) {
      // The lock order: the analytics queue may be taken under active_connection.
      std::lock_guard q(state_->analytics_queue_mu);
      record(describe(type, r));
    };
    hooks_.start_analytics_sender = [this] { record("sender started"); };
    hooks_.wall_clock = [this] { return std::chrono::system_clock::time_point(wall_.load()); };
    // A fixed base plus a scripted offset makes durations exact, however slowly the test runs.
    hooks_.monotonic_clock = [this] { return mono_base_ + milliseconds(mono_ms_.load()); };
    // Counts handled events, including the ignored ones, which leave no other trace for send() to
    // wait on.
    hooks_.on_handled = [this] {
      std::lock_guard lock(mu_);
      ++handled_;
      cv_.notify_all();
    };
  }
  void record(std::string line) {
    std::lock_guard lock(mu_);
    analytics_.push_back(std::move(line));
  }
  Strings take_analytics() {
    std::lock_guard lock(mu_);
    // Empties the list as it hands it over, so each check sees only the lines since the last one.
    return std::exchange(analytics_, {});
  }
  // Sends the event and waits until the watcher has handled it.
  void send(const TunnelEvent& e) {
    std::unique_lock lock(mu_);
    // Read before sending: the watcher could otherwise finish first, and the wait would be for an
    // event that never comes. The lock is released for the send because the hooks need it.
    const int want = handled_ + 1;
    lock.unlock();
    vpn_->events().send(e);
    lock.lock();
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(5), [&] { return handled_ >= want; }));
  }
  // The watcher subscribes inside its task: wait until it has.
  void start_watcher() {
    // An event sent before the subscription would not reach the watcher, and send() would wait its
    // 5 s in vain.
    watcher_ = runtime_->spawn(tb::watch_tunnel(state_, hooks_));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (vpn_->events().receiver_count() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    // Exactly one receiver: nothing else is listening that could act on the same events.
    ASSERT_EQ(vpn_->events().receiver_count(), 1u);
  }

  tb::WatcherHooks hooks_;
  std::atomic<std::chrono::system_clock::duration> wall_{};
  std::chrono::steady_clock::time_point mono_base_ = std::chrono::steady_clock::now();
  std::atomic<long long> mono_ms_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  int handled_ = 0;
  Strings analytics_;
  std::optional<tw::async::TaskHandle<void>> watcher_;
};

// A UTC time, the scale of sys_seconds.
std::chrono::sys_seconds at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

TEST_F(TunnelWatcherTest, Script) {
  using S = TunnelEvent::State;
  using St = TunnelEvent::Stats;
  using TT = TunnelEvent::TrafficTaken;
  // The first pair crosses a day within March, the last a month, so the two restarts can be told
  // apart.
  const auto before_midnight = at(2026, 3, 30, 23, 59, 50);
  const auto after_midnight = at(2026, 3, 31, 0, 0, 5);
  const auto first_of_month = at(2026, 4, 1, 0, 0, 1);

  wall_ = before_midnight.time_since_epoch();
  state_->phase = tb::kConnecting;
  // Starts at mono_base_, so a step's `mono` is also the connection's age. That is why the
  // reconnect at 30000 reports dur=30000ms, and not the 5000 ms since probing began.
  state_->active_connection = tb::ActiveConnection{"s-1", "DE", "node-1.example", mono_base_};
  {
    std::lock_guard lock(state_->usage_mu);
    // No file exists yet, so the counters start at zero, dated by the scripted clock and not the
    // real one.
    state_->usage = tb::read_usage(dir_, tb::day_and_month(std::chrono::system_clock::time_point(wall_.load())));
  }
  start_watcher();

  // The steps build on each other. Stats carry the tunnel's running totals and the watcher adds
  // the difference: 1000 then 1500 adds 500, which after midnight is all of today while the month
  // reaches 1500. The 5000 sent while connecting is not even a baseline, as the next 1000 counts
  // in full. Saves need more than 10 s since the last one: saved at 10001, not at 20001, again at
  // 20002. The failure at 40000 saves only 7 s after the save at 33000, so it does not wait for
  // the interval.
  const std::vector<Step> script = {
      {"stats while connecting are ignored", {}, before_midnight, milliseconds(1000), St{5000, 500, 1, 1}, {}, {}},
      {"a failure while connecting is the connect task's", {}, before_midnight, milliseconds(1500),
       S{TunnelState::failed, "early"}, {}, {}},
      {"connected: exactly 10 s after the start does not save", tb::kConnected, before_midnight,
       milliseconds(10000), St{1000, 100, 80, 8},
       {"Usage today=1000/100 month=1000/100 total=1000/100 rate=80/8"}, {}},
      {"after midnight the day restarts, the month goes on; past 10 s saves", {}, after_midnight,
       milliseconds(10001), St{1500, 150, 50, 5},
       {"Usage today=500/50 month=1500/150 total=1500/150 rate=50/5"}, {}, true},
      {"exactly 10 s after that save: no save", {}, after_midnight, milliseconds(20001), St{1600, 160, 0, 0},
       {"Usage today=600/60 month=1600/160 total=1600/160 rate=0/0"}, {}},
      {"any amount later saves", {}, after_midnight, milliseconds(20002), St{1700, 170, 0, 0},
       {"Usage today=700/70 month=1700/170 total=1700/170 rate=0/0"}, {}, true},
      {"the first of a month restarts the month too", {}, first_of_month, milliseconds(20003), St{1800, 180, 0, 0},
       {"Usage today=100/10 month=100/10 total=1800/180 rate=0/0"}, {}},
      {"probing on an established connection", {}, first_of_month, milliseconds(25000),
       S{TunnelState::probing, std::nullopt}, {}, {}},
      {"connected after probing: one auto_reconnect", {}, first_of_month, milliseconds(30000),
       S{TunnelState::connected, std::nullopt}, {},
       {"track auto_reconnect sid=s-1 cc=DE host=node-1.example reason=node_path_failing detail=- dur=30000ms",
        "sender started"}},
      {"connected again without probing: nothing", {}, first_of_month, milliseconds(31000),
       S{TunnelState::connected, std::nullopt}, {}, {}},
      {"stopped is ignored", {}, first_of_month, milliseconds(31500), S{TunnelState::stopped, std::nullopt}, {}, {}},
      {"traffic taken by interface 12 keeps the connection", {}, first_of_month, milliseconds(32000), TT{12u},
       {"Toast traffic_taken 12"},
       {"track traffic_taken sid=s-1 cc=DE host=node-1.example reason=other_vpn detail=interface #12 dur=-"}},
      {"traffic taken without an interface: ignored", {}, first_of_month, milliseconds(32500), TT{std::nullopt},
       {}, {}},
      {"still connected: stats count", {}, first_of_month, milliseconds(33000), St{1900, 190, 0, 0},
       {"Usage today=200/20 month=200/20 total=1900/190 rate=0/0"}, {}, true},
      {"failed D: the disconnect path", {}, first_of_month, milliseconds(40000), S{TunnelState::failed, "D"},
       {"Conn Disconnected", "Toast connect_failed D"},
       {"track disconnect sid=s-1 cc=DE host=node-1.example reason=tunnel_failed detail=D dur=40000ms"}, true},
      {"after the disconnect stats are ignored", {}, first_of_month, milliseconds(50000), St{2500, 250, 0, 0}, {},
       {}},
  };
  for (const auto& step : script) {
    SCOPED_TRACE(step.name);
    // Phase and clocks are set before the event is sent, as the watcher reads them while handling
    // it.
    if (step.set_phase) state_->phase = *step.set_phase;
    wall_ = step.wall.time_since_epoch();
    mono_ms_ = step.mono.count();
    std::error_code ec;
    // Removed before each step, so the file's presence afterwards means that this very step saved
    // it.
    fs::remove(dir_ / "usage.json", ec);
    send(step.event);
    Strings gui;
    // No wait is needed: send() returned only after the watcher had finished with the event.
    for (const auto& e : take_events()) gui.push_back(describe(e));
    EXPECT_EQ(gui, step.gui);
    EXPECT_EQ(take_analytics(), step.analytics);
    EXPECT_EQ(exists("usage.json"), step.saved);
    // Tied to the step by its name: change the text in the script and here together, or these
    // checks no longer run.
    if (step.name == "traffic taken by interface 12 keeps the connection") {
      EXPECT_EQ(state_->phase.load(), tb::kConnected);
      EXPECT_TRUE(vpn_->calls().empty());
    }
  }
  // The failure must leave nothing of the old connection behind, or a later one would start with
  // its record or its failing path.
  EXPECT_EQ(state_->phase.load(), tb::kIdle);
  EXPECT_FALSE(state_->path_failing.load());
  EXPECT_FALSE(state_->active_connection.has_value());
  EXPECT_TRUE(vpn_->calls().empty());  // the tunnel is down already: no stop
}

TEST_F(TunnelWatcherTest, TheSavedFileHoldsTheCountersAtTheFailure) {
  wall_ = at(2026, 5, 10, 12, 0, 0).time_since_epoch();
  state_->phase = tb::kConnected;
  state_->active_connection = tb::ActiveConnection{"s-2", "NL", "node-2", mono_base_};
  start_watcher();
  mono_ms_ = 1000;
  send(TunnelEvent::Stats{4096, 1024, 0, 0});
  // Only 1 s has passed, so the statistics alone do not save; the file read below is the failure's
  // work.
  EXPECT_FALSE(exists("usage.json"));
  send(TunnelEvent::State{TunnelState::failed, std::nullopt});
  const auto saved = tb::read_usage(dir_, tb::day_and_month(std::chrono::system_clock::time_point(wall_.load())));
  EXPECT_EQ(saved.today_down, 4096u);
  EXPECT_EQ(saved.total_up, 1024u);
  Strings gui;
  for (const auto& e : take_events()) gui.push_back(describe(e));
  EXPECT_EQ(gui.back(), "Toast connect_failed ");  // no detail: an empty text
}

// No active_connection is set. The probing and connected pair still starts the sender, traffic
// taken is still tracked with "-" for the unknown fields, and a failure returns to idle but tracks
// no disconnect.
TEST_F(TunnelWatcherTest, AFailedStateWithoutARecordStillDisconnects) {
  state_->phase = tb::kConnected;
  start_watcher();
  send(TunnelEvent::State{TunnelState::probing, std::nullopt});
  send(TunnelEvent::State{TunnelState::connected, std::nullopt});
  EXPECT_EQ(take_analytics(), Strings{"sender started"});  // no record, no auto_reconnect
  send(TunnelEvent::TrafficTaken{7u});
  EXPECT_EQ(take_analytics(),
            Strings{"track traffic_taken sid=- cc=- host=- reason=other_vpn detail=interface #7 dur=-"});
  send(TunnelEvent::State{TunnelState::failed, "gone"});
  EXPECT_EQ(take_analytics(), Strings{});
  EXPECT_EQ(state_->phase.load(), tb::kIdle);
}

TEST_F(TunnelWatcherTest, EndsWhenTheStreamCloses) {
  start_watcher();
  // The fixture and the state each own the controller, and it holds the sender, so both must let
  // go.
  vpn_.reset();
  state_->vpn.reset();  // the last sender goes: the stream closes
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!watcher_->is_finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_TRUE(watcher_->is_finished());
}

// A watcher that falls behind skips the lost events; the next running totals recover the
// statistics it missed.
TEST_F(TunnelWatcherTest, FallingBehindLosesNoTraffic) {
  wall_ = at(2026, 5, 10, 12, 0, 0).time_since_epoch();
  state_->phase = tb::kConnected;
  // The watcher may handle an event after this body has returned, before the fixture
  // stops it: the hook shares the gate rather than pointing into this frame.
  auto gate_mu = std::make_shared<std::mutex>();
  // Held while the events are sent: the watcher finishes its first event, then blocks in the hook,
  // and the rest pile up behind it.
  std::unique_lock gate(*gate_mu);
  // Copied before the hook is replaced, so the wrapper still calls the counting one.
  auto handled = hooks_.on_handled;
  hooks_.on_handled = [gate_mu, handled] {
    std::lock_guard wait_here(*gate_mu);
    handled();
  };
  start_watcher();
  vpn_->events().send(TunnelEvent::Stats{10, 1, 0, 0});
  // The last event carries 10 + 400 * 10 = 4010 down and 1 + 400 = 401 up. As these are running
  // totals, that one event is enough to make up for those lost before it.
  for (std::uint64_t i = 1; i <= 400; ++i) vpn_->events().send(TunnelEvent::Stats{10 + i * 10, 1 + i, 0, 0});
  gate.unlock();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // send() cannot be used here, since lost events are never counted as handled; the total itself
  // is polled. Only the last event brings it to 4010.
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(state_->usage_mu);
      if (state_->usage.total_down == 4010) break;
    }
    std::this_thread::sleep_for(milliseconds(1));  // not under the lock, which the watcher needs
  }
  std::lock_guard lock(state_->usage_mu);
  EXPECT_EQ(state_->usage.total_down, 4010u);
  EXPECT_EQ(state_->usage.total_up, 401u);
}

}  // namespace
}  // namespace lists_testing
