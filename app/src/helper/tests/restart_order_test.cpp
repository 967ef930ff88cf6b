// The path watcher's restart against the client's own commands and the connection's end,
// with the old session's teardown held at a gate while the client acts.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fakes.h"
#include "helper/command_loop.h"
#include "helper/helper_state.h"

namespace helper_test {
namespace {

using tarnwell::helper::HelperState;
using tw_protocol::TunnelState;

constexpr const char* kOld = "203.0.113.7";
constexpr const char* kNew = "203.0.113.8";

// Holds the first teardown that reaches it until opened.
class TeardownGate {
 public:
  void hold() {
    std::unique_lock lock(mutex_);
    if (used_) return;
    used_ = true;
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [this] { return open_; });
  }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [this] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool used_ = false;
  bool entered_ = false;
  bool open_ = false;
};

// One connection whose session to kOld is connected and then restarted by the path watcher;
// the restart's teardown of the old session waits at the gate.
class RestartScenario {
 public:
  RestartScenario() : runtime_(tw::async::RuntimeOptions{.workers = 3, .name = "restart-test"}) {
    auto ctx = fake_context(runtime_.handle(), starter_);
    ctx.watch.path_period = 20ms;
    ctx.on_state = [this](const std::shared_ptr<HelperState>& s) {
      std::lock_guard lock(state_mutex_);
      state_ = s;
    };
    client_ = std::make_unique<Client>(runtime_.handle().executor());
    auto stream = client_->take_server_end();
    loop_ = runtime_.handle().spawn(
        [stream = std::move(stream), ctx = std::move(ctx)]() mutable -> asio::awaitable<tw::Status> {
          auto op = tarnwell::helper::command_loop(std::move(stream), std::move(ctx));
          auto end = co_await std::move(op);
          co_return end;
        });
  }
  ~RestartScenario() {
    gate_.open();
    client_->close();
    (void)loop_.wait();
  }

  // Connected to kOld, then the restart is inside the old session's teardown.
  bool reach_restart_teardown() {
    if (!client_->send_line(start_line(good_params(kOld)))) return false;
    if (!state_event(TunnelState::connected)) return false;
    {
      auto knobs = starter_->knobs();
      std::lock_guard lock(knobs->mutex);
      knobs->on_teardown = [this] { gate_.hold(); };
      knobs->unreachable = 25s;
    }
    if (!gate_.wait_entered()) return false;
    std::lock_guard lock(starter_->knobs()->mutex);
    starter_->knobs()->unreachable = 0s;  // the next session's node answers
    return true;
  }

  // The next state event that is `want`, skipping others; false on a time-out.
  bool state_event(TunnelState want, std::string* detail = nullptr) {
    for (;;) {
      auto e = client_->next();
      if (!e) return false;
      events_.push_back(*e);
      auto* s = std::get_if<HelperEvent::State>(&*e);
      if (s && s->state == want) {
        if (detail) *detail = s->detail.value_or("");
        return true;
      }
    }
  }

  // The events until none came for a while: the restart, if it were to win, would have
  // brought its session up by then.
  void settle() {
    while (auto e = client_->next(150ms)) events_.push_back(*e);
  }

  std::optional<HelperEvent::State> last_state() const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (auto* s = std::get_if<HelperEvent::State>(&*it)) return *s;
    }
    return std::nullopt;
  }

  // The node of the session held by the connection's record, "" for none.
  std::string running() {
    std::shared_ptr<HelperState> s;
    {
      std::lock_guard lock(state_mutex_);
      s = state_;
    }
    auto r = runtime_.block_on([s]() -> asio::awaitable<std::string> {
      auto lock = s->mutex.lock();
      auto guard = co_await std::move(lock);
      co_return s->session ? s->session->node_address() : std::string();
    });
    return r.value_or("?");
  }

  // Every session started was rolled back or torn down.
  bool all_sessions_gone() const {
    const auto lines = starter_->recorder()->lines();
    std::size_t starts = 0;
    std::size_t ends = 0;
    for (const auto& l : lines) {
      if (l.starts_with("start ")) ++starts;
      if (l.starts_with("rollback ") || l.starts_with("teardown ")) ++ends;
    }
    return starts == ends;
  }

  tw::async::Runtime runtime_;
  std::shared_ptr<FakeStarter> starter_ = std::make_shared<FakeStarter>();
  std::unique_ptr<Client> client_;
  tw::async::TaskHandle<tw::Status> loop_;
  TeardownGate gate_;
  std::vector<HelperEvent> events_;

 private:
  std::mutex state_mutex_;
  std::shared_ptr<HelperState> state_;
};

constexpr int kRounds = 20;

// A stop or a start of the client that arrives while the restart tears the old session down
// is the last word: the restart never brings its session up after it.
TEST(RestartOrder, TheClientsCommandDuringTheRestartsTeardownWins) {
  struct Case {
    const char* name;
    bool start_new;  // else stop
  };
  for (const Case c : {Case{"stop", false}, Case{"start of another node", true}}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
      RestartScenario s;
      ASSERT_TRUE(s.reach_restart_teardown());
      ASSERT_TRUE(s.client_->send_line(c.start_new ? start_line(good_params(kNew)) : R"({"cmd":"stop"})"));
      std::this_thread::sleep_for(30ms);  // the command is there before the teardown ends
      s.gate_.open();
      s.settle();
      auto last = s.last_state();
      ASSERT_TRUE(last);
      if (c.start_new) {
        EXPECT_EQ(last->state, TunnelState::connected);
        EXPECT_EQ(last->detail.value_or(""), kNew);
        EXPECT_EQ(s.running(), kNew);
        EXPECT_EQ(s.starter_->plans().back().node.server, kNew);
      } else {
        EXPECT_EQ(last->state, TunnelState::stopped);
        EXPECT_EQ(s.running(), "");
      }
      s.client_->close();
      (void)s.loop_.wait();
      EXPECT_TRUE(s.all_sessions_gone());
      if (testing::Test::HasFailure()) return;
    }
  }
}

// However the connection ends while the restart tears the old session down, the loop's task
// ends only after that teardown, and no session is left running.
TEST(RestartOrder, TheConnectionsEndWaitsForTheRestartsTeardown) {
  struct Case {
    const char* name;
    bool abort_loop;  // the helper's GUI-process watch; else the client closes
  };
  for (const Case c : {Case{"client closes", false}, Case{"loop aborted from outside", true}}) {
    for (int round = 0; round < kRounds / 4; ++round) {
      SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
      RestartScenario s;
      ASSERT_TRUE(s.reach_restart_teardown());
      if (c.abort_loop) {
        s.loop_.abort();
      } else {
        s.client_->close();
      }
      std::thread opener([&] {
        std::this_thread::sleep_for(200ms);
        s.gate_.open();
      });
      (void)s.loop_.wait();
      const bool torn_down = s.starter_->recorder()->count(std::string("teardown ") + kOld) >= 1;
      const bool gone = s.all_sessions_gone();
      opener.join();
      EXPECT_TRUE(torn_down);
      EXPECT_TRUE(gone);
      if (testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace helper_test
