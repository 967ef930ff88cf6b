// The session task and the teardowns: a newer start cancels a start still inside the
// session start and waits for its rollback; every teardown runs on the blocking pool,
// with no lock held, and is awaited by the task it belongs to.
#include <thread>

#include "helper/handlers.h"
#include "loop_fixture.h"
#include "tw/testing/log_lines.h"

namespace helper_test {
namespace {

using tarnwell::helper::HelperState;

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

class StartCancelTest : public LoopFixture {};

TEST_F(StartCancelTest, ASecondStartCancelsTheFirstAndAwaitsItsRollback) {
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  starter_->gate();
  start_loop();
  ASSERT_TRUE(client_->send_line(start_line(good_params("203.0.113.7"))));
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"state","state":"probing","detail":null})");
  ASSERT_TRUE(eventually([&] { return starter_->inside() == 1; }));

  ASSERT_TRUE(client_->send_line(start_line(good_params("203.0.113.8"))));
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"state","state":"probing","detail":null})");
  ASSERT_TRUE(eventually([&] { return starter_->recorder()->count("start 203.0.113.8") == 1; }));
  starter_->release();
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"state","state":"connected","detail":"203.0.113.8"})");
  EXPECT_EQ(client_->next_line(200ms), std::nullopt);

  EXPECT_EQ(starter_->recorder()->lines(),
            (std::vector<std::string>{"start 203.0.113.7", "rollback 203.0.113.7", "start 203.0.113.8"}));
  const std::vector<std::string> expected = {"INFO starting session to 203.0.113.7",
                                             "INFO start of the session to 203.0.113.7 cancelled and rolled back",
                                             "INFO starting session to 203.0.113.8"};
  EXPECT_EQ(log.take(false), expected);
  client_->close();
  EXPECT_EQ(finish(), "");
}

TEST_F(StartCancelTest, AStopCancelsAStartStillInsideTheSessionStart) {
  starter_->gate();
  start_loop();
  ASSERT_TRUE(client_->send_line(start_line(good_params("203.0.113.7"))));
  ASSERT_TRUE(client_->next());
  ASSERT_TRUE(eventually([&] { return starter_->inside() == 1; }));
  ASSERT_TRUE(client_->send_line(R"({"cmd":"stop"})"));
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"state","state":"stopped","detail":null})");
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"result","cmd":"stop","ok":true,"error":null})");
  EXPECT_EQ(starter_->inside(), 0);
  starter_->release();
  EXPECT_EQ(client_->next_line(200ms), std::nullopt);  // no late "connected"
  EXPECT_EQ(starter_->recorder()->lines(), (std::vector<std::string>{"start 203.0.113.7", "rollback 203.0.113.7"}));
  client_->close();
  EXPECT_EQ(finish(), "");
}

// One worker thread: a teardown on it would stop every other task of the runtime.
class TeardownTest : public LoopFixture {
 protected:
  TeardownTest() : LoopFixture(1) {}

  struct Seen {
    std::mutex mutex;
    std::string thread;
    bool locked = true;
    std::size_t queued = 0;
  };

  std::shared_ptr<SessionKnobs> slow_knobs(const std::shared_ptr<HelperState>& state, Seen& seen,
                                           tarnwell::helper::EventReceiver* rx = nullptr) {
    auto knobs = std::make_shared<SessionKnobs>();
    knobs->teardown_takes = 2s;
    // Weak: the knobs end up in the record's own session.
    knobs->on_teardown = [&seen, weak = std::weak_ptr<HelperState>(state), rx] {
      std::lock_guard lock(seen.mutex);
      seen.thread = thread_name();
      if (auto state = weak.lock()) seen.locked = state->mutex.is_locked();
      if (rx) seen.queued = rx->size();
    };
    return knobs;
  }

  // Counts 50 ms ticks on the runtime's one worker while `wait` runs.
  int ticks_during(std::function<void()> wait) {
    std::atomic<int> ticks{0};
    std::atomic<bool> done{false};
    auto ticker = runtime_.handle().spawn([&]() -> asio::awaitable<void> {
      while (!done) {
        auto sleep = tw::async::sleep_for(50ms);
        co_await std::move(sleep);
        ++ticks;
      }
    });
    wait();
    done = true;
    (void)ticker.wait();
    return ticks;
  }

  tarnwell::helper::SessionPlan plan(const char* server) {
    tarnwell::helper::SessionPlan p;
    p.node.server = server;
    return p;
  }
};

TEST_F(TeardownTest, AStaleSessionIsTornDownOnThePoolWithoutTheLock) {
  auto state = std::make_shared<HelperState>(runtime_.handle(), starter_);
  state->start_seq = 6;  // a stop came while the start ran
  Seen seen;
  starter_->set_knobs(slow_knobs(state, seen));
  auto [tx, rx] = tw::async::UnboundedQueue<HelperEvent>::make();
  tw::async::TaskHandle<void> task;
  const int ticks = ticks_during([&] {
    task = runtime_.handle().spawn(tarnwell::helper::run_session(plan("203.0.113.7"), "203.0.113.7", state, tx, 5));
    ASSERT_TRUE(task.wait());  // the task awaits the teardown
  });
  EXPECT_EQ(starter_->recorder()->count("teardown 203.0.113.7"), 1u);
  EXPECT_GE(ticks, 30);  // the worker stayed free for 2 s
  EXPECT_TRUE(seen.thread.starts_with("tw-blocking")) << seen.thread;
  EXPECT_FALSE(seen.locked);
  EXPECT_EQ(rx.size(), 0u);  // nothing is reported for a stale start
}

TEST_F(TeardownTest, AReplacedSessionIsTornDownAfterTheNewOneIsReported) {
  auto state = std::make_shared<HelperState>(runtime_.handle(), starter_);
  state->start_seq = 5;
  Seen seen;
  auto [tx, rx] = tw::async::UnboundedQueue<HelperEvent>::make();
  state->session = std::make_unique<FakeSession>("old", starter_->recorder(), slow_knobs(state, seen, &rx));
  const int ticks = ticks_during([&] {
    auto task = runtime_.handle().spawn(tarnwell::helper::run_session(plan("new"), "new", state, tx, 5));
    ASSERT_TRUE(task.wait());
  });
  EXPECT_GE(ticks, 30);
  EXPECT_TRUE(seen.thread.starts_with("tw-blocking")) << seen.thread;
  EXPECT_FALSE(seen.locked);
  EXPECT_EQ(seen.queued, 1u);  // "connected" went out before the old one's teardown
  EXPECT_EQ(starter_->recorder()->count("teardown old"), 1u);
  auto connected = rx.try_recv();
  ASSERT_TRUE(connected);
  EXPECT_EQ(std::get<HelperEvent::State>(*connected).detail, "new");
}

// A stale session's teardown of 2 s runs in its own task: the loop keeps answering.
TEST_F(TeardownTest, AStaleTeardownDoesNotStallTheLoop) {
  start_loop();
    std::atomic<bool> begun{false};
  auto knobs = std::make_shared<SessionKnobs>();
  knobs->teardown_takes = 2s;
  knobs->on_teardown = [&] { begun = true; };
  starter_->set_knobs(knobs);
  auto [tx, rx] = tw::async::UnboundedQueue<HelperEvent>::make();
  auto stale = runtime_.handle().spawn(tarnwell::helper::run_session(plan("stale"), "stale", state(), tx, 99));
  ASSERT_TRUE(eventually([&] { return begun.load(); }));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(client_->send_line(R"({"cmd":"update_routing","routing":{}})"));
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"result","cmd":"update_routing","ok":true,"error":null})");
  ASSERT_TRUE(client_->send_line(R"({"cmd":"stop"})"));
  EXPECT_TRUE(client_->next());
  EXPECT_TRUE(client_->next());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);
  EXPECT_FALSE(stale.is_finished());
  ASSERT_TRUE(stale.wait());
  EXPECT_EQ(starter_->recorder()->count("teardown stale"), 1u);
  client_->close();
  EXPECT_EQ(finish(), "");
}

// The stop waits for its own teardown, but the runtime goes on meanwhile: a ping sent
// before the stop is answered while the teardown runs.
TEST_F(TeardownTest, AStopWaitsForItsTeardownWhileOtherTasksGoOn) {
  auto ctx = context();
  ctx.ping.resolve = [](const std::string&, std::uint16_t) -> tw::Result<std::vector<asio::ip::address>> {
    std::this_thread::sleep_for(300ms);
    return tw::fail("no such host");
  };
  start_loop(ctx);
  ASSERT_TRUE(client_->send_line(start_line(good_params("203.0.113.7"))));
  ASSERT_TRUE(client_->next());
  ASSERT_TRUE(client_->next());
  Seen seen;
  {
    auto knobs = slow_knobs(state(), seen);
    std::lock_guard lock(starter_->knobs()->mutex);
    starter_->knobs()->teardown_takes = knobs->teardown_takes;
    starter_->knobs()->on_teardown = knobs->on_teardown;
  }
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(client_->send_line(R"({"cmd":"ping","hosts":["gone.example"]})"));
  ASSERT_TRUE(client_->send_line(R"({"cmd":"stop"})"));
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"ping_result","results":[{"host":"gone.example","ms":null}]})");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms);
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"state","state":"stopped","detail":null})");
  EXPECT_GE(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"result","cmd":"stop","ok":true,"error":null})");
  EXPECT_TRUE(seen.thread.starts_with("tw-blocking")) << seen.thread;
  EXPECT_FALSE(seen.locked);
  client_->close();
  EXPECT_EQ(finish(), "");
}

// The helper's GUI-process watch drops the loop from outside: the running session still
// goes down on the pool, and the loop's task ends only after that.
TEST_F(TeardownTest, AnAbortedLoopStillTearsItsSessionDown) {
  start_loop();
  ASSERT_TRUE(client_->send_line(start_line(good_params("203.0.113.7"))));
  ASSERT_TRUE(client_->next());
  ASSERT_TRUE(client_->next());
  Seen seen;
  {
    auto knobs = slow_knobs(state(), seen);
    std::lock_guard lock(starter_->knobs()->mutex);
    starter_->knobs()->teardown_takes = 300ms;
    starter_->knobs()->on_teardown = knobs->on_teardown;
  }
  loop_.abort();
  EXPECT_EQ(finish(), "task: task aborted");
  EXPECT_EQ(starter_->recorder()->count("teardown 203.0.113.7"), 1u);
  EXPECT_TRUE(seen.thread.starts_with("tw-blocking")) << seen.thread;
}

}  // namespace
}  // namespace helper_test
