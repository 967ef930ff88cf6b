#include <pthread.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "tw/async.h"

using namespace std::chrono_literals;
namespace ta = tw::async;
using ta::testing::LiveCounter;
using ta::testing::ms_since;

namespace {

asio::awaitable<int> seven() { co_return 7; }

TEST(Runtime, SpawnedTaskValueIsJoinedFromAnotherTaskAndFromAPlainThread) {
  ta::Runtime rt({.workers = 2});
  EXPECT_EQ(rt.spawn(seven()).wait().value(), 7);
  auto inner = rt.spawn([]() -> asio::awaitable<int> {
    co_await ta::sleep_for(5ms);
    co_return 41;
  });
  auto outer = rt.spawn([inner]() -> asio::awaitable<int> {
    tw::Result<int> v = co_await inner.join();
    co_return v ? *v + 1 : -1;
  });
  EXPECT_EQ(outer.wait().value(), 42);
  // The inner result was taken by the outer task; a second take says so.
  auto again = inner.wait();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ta::Errc::closed);
}

TEST(Runtime, WorkerThreadsCarryTheRuntimeName) {
  auto made = ta::Runtime::create({.workers = 3, .name = "backend-rt"});
  ASSERT_TRUE(made);
  ta::Runtime& rt = **made;
  auto name = rt.block_on([]() -> asio::awaitable<std::string> {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    co_return std::string(buf);
  });
  ASSERT_TRUE(name);
  EXPECT_TRUE(*name == "backend-rt-0" || *name == "backend-rt-1" || *name == "backend-rt-2")
      << *name;
}

TEST(Runtime, ExceptionOfATaskArrivesAsPanickedError) {
  ta::Runtime rt;
  auto r = rt.block_on([]() -> asio::awaitable<int> {
    co_await ta::sleep_for(1ms);
    throw std::runtime_error("bad state");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ta::Errc::panicked);
  EXPECT_EQ(r.error().display(), "task panicked: bad state");
}

TEST(Runtime, AbortOfATaskInATimerWaitEndsWithinMillisecondsAndRunsDestructors) {
  ta::Runtime rt;
  std::atomic<int> live{0};
  std::atomic<bool> waiting{false};
  auto task = rt.spawn([&]() -> asio::awaitable<void> {
    LiveCounter guard(live);
    waiting = true;
    co_await ta::sleep_for(1h);
  });
  while (!waiting) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(5ms);  // let it reach the timer
  auto start = std::chrono::steady_clock::now();
  task.abort();
  auto r = task.wait();
  double took = ms_since(start);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ta::Errc::aborted);
  EXPECT_EQ(live.load(), 0);
  EXPECT_LT(took, 200.0);
}

TEST(Runtime, AbortTakesEffectAtTheNextWaitOfARunningTask) {
  ta::Runtime rt;
  std::atomic<bool> go{false};
  std::atomic<int> steps_after_abort{0};
  std::atomic<bool> started{false};
  auto task = rt.spawn([&]() -> asio::awaitable<void> {
    started = true;
    while (!go) std::this_thread::yield();  // busy, not waiting: the abort must not be lost
    ++steps_after_abort;
    co_await ta::sleep_for(1h);
    ++steps_after_abort;
  });
  while (!started) std::this_thread::yield();
  task.abort();
  go = true;
  auto r = task.wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ta::Errc::aborted);
  EXPECT_EQ(steps_after_abort.load(), 1);
}

TEST(Runtime, TenThousandTasksAreSpawnedAbortedAndReapedWithoutLeak) {
  std::atomic<int> live{0};
  {
    ta::Runtime rt({.workers = 4});
    ta::TaskSet<void> set;
    constexpr int kTasks = 10'000;
    for (int i = 0; i < kTasks; ++i) {
      if (i % 2 == 0) {
        set.add(rt.spawn([guard = LiveCounter(live)]() -> asio::awaitable<void> {
          co_await ta::sleep_for(1h);
        }));
      } else {
        // Half of them wait in a channel, so the cancellation of our own waits is covered.
        auto [otx, orx] = ta::Oneshot<int>::make();
        set.add(rt.spawn([guard = LiveCounter(live), otx = std::move(otx),
                          orx = std::move(orx)]() mutable -> asio::awaitable<void> {
          tw::Result<int> v = co_await orx.recv();
          (void)v;
        }));
      }
    }
    EXPECT_EQ(live.load(), kTasks);
    set.abort_all();
    auto results = rt.block_on([&set]() -> asio::awaitable<std::vector<tw::Status>> {
      auto all = co_await set.join_all();
      co_return all;
    });
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), static_cast<std::size_t>(kTasks));
    for (auto& r : *results) {
      ASSERT_FALSE(r);
      ASSERT_EQ(r.error().kind(), ta::Errc::aborted);
    }
    EXPECT_EQ(live.load(), 0);
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(rt.live_tasks(), 0u);
  }
  EXPECT_EQ(live.load(), 0);
}

TEST(Runtime, DestroyingTheRuntimeAbortsTasksBlockedForever) {
  std::atomic<int> live{0};
  auto [tx, rx] = ta::UnboundedQueue<int>::make();
  {
    ta::Runtime rt;
    rt.spawn([guard = LiveCounter(live), rx = std::move(rx)]() mutable -> asio::awaitable<void> {
      tw::Result<int> v = co_await rx.recv();
      (void)v;
    });
    // A child spawned on a task's own executor is the runtime's too.
    rt.spawn([&live]() -> asio::awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      auto child = ta::spawn_on(executor, [guard = LiveCounter(live)]() -> asio::awaitable<void> {
        co_await ta::sleep_for(1h);
      });
      (void)child;
    });
    ASSERT_TRUE(ta::testing::eventually([&] { return live == 2; }));
    EXPECT_TRUE(ta::testing::eventually([&] { return rt.live_tasks() == 2; }));
  }
  EXPECT_EQ(live.load(), 0);
  // The receiver went with the task.
  EXPECT_FALSE(tx.send(1));
}

TEST(Runtime, SpawnAfterShutdownReportsShutDown) {
  ta::Runtime rt;
  auto handle = rt.handle();
  rt.shutdown(100ms);
  auto r = handle.spawn([]() -> asio::awaitable<int> { co_return 1; }).wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ta::Errc::shut_down);
}

TEST(SpawnBlocking, ValueResultAndExceptionArriveAsResults) {
  ta::Runtime rt;
  auto r = rt.block_on([&]() -> asio::awaitable<std::string> {
    tw::Result<int> a = co_await rt.spawn_blocking([] { return 20; });
    tw::Result<int> b = co_await rt.spawn_blocking([]() -> tw::Result<int> {
      return tw::fail("no route");
    });
    tw::Result<int> c = co_await rt.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    tw::Status d = co_await rt.spawn_blocking([] {});
    std::string out = std::to_string(a.value()) + "|" + b.error().display() + "|" +
                      c.error().display() + "|" + (d ? "ok" : "bad");
    EXPECT_EQ(c.error().kind(), ta::Errc::panicked);
    co_return out;
  });
  EXPECT_EQ(r.value(), "20|no route|blocking job panicked: boom|ok");
}

TEST(SpawnBlocking, HoldsManyLongJobsAtOnce) {
  // Every job waits until all of them run: a pool that cannot hold 100 at once never gets there.
  ta::Runtime rt;
  constexpr int kJobs = 100;
  auto all_running = std::make_shared<std::latch>(kJobs);
  auto r = rt.block_on([&]() -> asio::awaitable<int> {
    std::vector<asio::awaitable<tw::Result<bool>>> jobs;
    for (int i = 0; i < kJobs; ++i) {
      jobs.push_back(rt.spawn_blocking([all_running] {
        all_running->count_down();
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!all_running->try_wait()) {
          if (std::chrono::steady_clock::now() > deadline) return false;
          std::this_thread::sleep_for(1ms);
        }
        return true;
      }));
    }
    int ok = 0;
    for (auto& job : jobs) {
      tw::Result<bool> done = co_await std::move(job);
      if (done && *done) ++ok;
    }
    co_return ok;
  });
  EXPECT_EQ(r.value(), kJobs);
}

TEST(SpawnBlocking, AbortStopsTheWaitWhileTheJobStillRuns) {
  ta::Runtime rt({.shutdown_timeout = 2000ms});
  auto release = std::make_shared<std::latch>(1);
  std::atomic<bool> in_job{false};
  auto task = rt.spawn([&]() -> asio::awaitable<int> {
    auto job = [&in_job, release] {
      in_job = true;
      release->wait();
      return 1;
    };
    auto waiting = rt.spawn_blocking(std::move(job));
    tw::Result<int> v = co_await std::move(waiting);
    co_return v.value_or(0);
  });
  while (!in_job) std::this_thread::sleep_for(1ms);
  auto start = std::chrono::steady_clock::now();
  task.abort();
  auto r = task.wait();
  EXPECT_LT(ms_since(start), 200.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ta::Errc::aborted);
  release->count_down();
}

TEST(TaskSet, ReapsFinishedTasksWithoutWaiting) {
  ta::Runtime rt;
  ta::TaskSet<int> set;
  set.add(rt.spawn([]() -> asio::awaitable<int> { co_return 1; }));
  set.add(rt.spawn([]() -> asio::awaitable<int> {
    co_await ta::sleep_for(1h);
    co_return 2;
  }));
  std::vector<tw::Result<int>> reaped;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (reaped.empty() && std::chrono::steady_clock::now() < deadline) {
    reaped = set.reap_finished();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(reaped.size(), 1u);
  EXPECT_EQ(reaped[0].value(), 1);
  EXPECT_EQ(set.size(), 1u);
  auto rest = rt.block_on([&set]() -> asio::awaitable<std::vector<tw::Result<int>>> {
    auto all = co_await set.shutdown();
    co_return all;
  });
  ASSERT_EQ(rest.value().size(), 1u);
  EXPECT_EQ((*rest)[0].error().kind(), ta::Errc::aborted);
}

}  // namespace
