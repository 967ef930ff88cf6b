#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "tw/async.h"

using namespace std::chrono_literals;
namespace ta = tw::async;
using ta::testing::eventually;

namespace {

// Spawns tasks one by one, each once the one before is queued (`queued()` counts them).
template <class F, class Q>
std::vector<ta::TaskHandle<void>> spawn_in_order(ta::Runtime& rt, int n, F make, Q queued) {
  std::vector<ta::TaskHandle<void>> tasks;
  for (int i = 0; i < n; ++i) {
    tasks.push_back(rt.spawn(make(i)));
    EXPECT_TRUE(eventually([&] { return queued() == static_cast<std::size_t>(i + 1); }));
  }
  return tasks;
}

TEST(AsyncMutex, HandsTheLockToWaitersInArrivalOrder) {
  ta::Runtime rt({.workers = 4});
  ta::AsyncMutex m;
  std::vector<int> order;
  auto first = m.try_lock();
  ASSERT_TRUE(first);
  auto tasks = spawn_in_order(rt, 5, [&](int i) {
    return [&m, &order, i]() -> asio::awaitable<void> {
      auto guard = co_await m.lock();
      order.push_back(i);
      co_await ta::sleep_for(1ms);
    };
  }, [&m] { return m.waiting(); });
  // A newcomer's try_lock must not overtake the queue.
  first.reset();
  EXPECT_FALSE(m.try_lock());
  for (auto& t : tasks) ASSERT_TRUE(t.wait());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, KeepsACriticalSectionWithWaitsExclusive) {
  ta::Runtime rt({.workers = 4});
  ta::AsyncMutex m;
  int counter = 0;  // plain int: the mutex is the only protection (TSan checks it)
  int inside = 0;
  int worst = 0;
  std::vector<ta::TaskHandle<void>> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(rt.spawn([&]() -> asio::awaitable<void> {
      for (int i = 0; i < 50; ++i) {
        auto guard = co_await m.lock();
        ++inside;
        worst = std::max(worst, inside);
        int seen = counter;
        co_await ta::sleep_for(0ms);
        counter = seen + 1;
        --inside;
      }
    }));
  }
  for (auto& t : tasks) ASSERT_TRUE(t.wait());
  EXPECT_EQ(counter, 400);
  EXPECT_EQ(worst, 1);
}

TEST(AsyncMutex, AWaiterThatTimedOutDoesNotKeepTheLock) {
  ta::Runtime rt;
  ta::AsyncMutex m;
  auto r = rt.block_on([&]() -> asio::awaitable<bool> {
    auto held = co_await m.lock();
    tw::Result<ta::AsyncMutex::Guard> late = co_await ta::with_timeout(10ms, m.lock());
    if (late || late.error().kind() != ta::Errc::timeout) co_return false;
    held.unlock();
    tw::Result<ta::AsyncMutex::Guard> again = co_await ta::with_timeout(1s, m.lock());
    co_return again.has_value();
  });
  EXPECT_TRUE(r.value());
}

TEST(Semaphore, AcquireOfSeveralUnitsWaitsAndHoldsBackLaterWaiters) {
  ta::Runtime rt;
  ta::Semaphore sem(2);
  std::vector<int> order;
  std::mutex order_mu;
  auto record = [&](int id) {
    std::lock_guard lock(order_mu);
    order.push_back(id);
  };
  auto big = rt.spawn([&]() -> asio::awaitable<void> {
    tw::Result<ta::Semaphore::Permit> p = co_await sem.acquire(3);
    EXPECT_TRUE(p);
    record(3);
  });
  ASSERT_TRUE(eventually([&] { return sem.waiting() == 1; }));
  // One unit is free, but the waiter for three came first.
  EXPECT_EQ(sem.try_acquire(1).error().kind(), ta::Errc::full);
  auto small = rt.spawn([&]() -> asio::awaitable<void> {
    tw::Result<ta::Semaphore::Permit> p = co_await sem.acquire(1);
    EXPECT_TRUE(p);
    record(1);
  });
  ASSERT_TRUE(eventually([&] { return sem.waiting() == 2; }));
  {
    std::lock_guard lock(order_mu);
    EXPECT_TRUE(order.empty());
  }
  // Three free: all go to the head. The one-unit waiter gets its unit only when the head's
  // permit goes back.
  sem.add_permits(1);
  ASSERT_TRUE(big.wait());
  ASSERT_TRUE(small.wait());
  EXPECT_EQ(order, (std::vector<int>{3, 1}));
  EXPECT_EQ(sem.available(), 3u);  // both permits went back
}

TEST(Semaphore, ACancelledHeadWaiterLetsTheNextOneThrough) {
  ta::Runtime rt;
  ta::Semaphore sem(1);
  auto head = rt.spawn([&]() -> asio::awaitable<void> {
    tw::Result<ta::Semaphore::Permit> p = co_await sem.acquire(5);
    (void)p;
  });
  ASSERT_TRUE(eventually([&] { return sem.waiting() == 1; }));
  auto next = rt.spawn([&]() -> asio::awaitable<bool> {
    tw::Result<ta::Semaphore::Permit> p = co_await sem.acquire(1);
    co_return p.has_value();
  });
  ASSERT_TRUE(eventually([&] { return sem.waiting() == 2; }));
  EXPECT_FALSE(next.is_finished());
  head.abort();
  EXPECT_EQ(head.wait().error().kind(), ta::Errc::aborted);
  EXPECT_TRUE(next.wait().value());
}

TEST(Semaphore, CloseWakesEveryWaiterWithClosed) {
  ta::Runtime rt;
  ta::Semaphore sem(0);
  std::vector<ta::TaskHandle<bool>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(rt.spawn([&sem, i]() -> asio::awaitable<bool> {
      tw::Result<ta::Semaphore::Permit> p = co_await sem.acquire(i + 1);
      co_return !p && p.error().kind() == ta::Errc::closed;
    }));
  }
  ASSERT_TRUE(eventually([&] { return sem.waiting() == 3; }));
  sem.close();
  for (auto& w : waiters) EXPECT_TRUE(w.wait().value());
  EXPECT_EQ(sem.try_acquire(0).error().kind(), ta::Errc::closed);
}

TEST(Notify, NotifyOneIsStoredForALaterWaiterButNotifyAllIsNot) {
  ta::Runtime rt;
  ta::Notify n;
  n.notify_one();
  auto r = rt.block_on([&]() -> asio::awaitable<bool> {
    co_await n.notified();  // passes at once: one notification was stored
    n.notify_all();         // nobody waits: nothing is stored
    tw::Status s = co_await ta::with_timeout(20ms, n.notified());
    co_return !s && s.error().kind() == ta::Errc::timeout;
  });
  EXPECT_TRUE(r.value());
}

TEST(Notify, NotifyAllWakesEveryWaiterAndNotifyOneWakesOne) {
  ta::Runtime rt;
  ta::Notify n;
  std::atomic<int> woken{0};
  std::vector<ta::TaskHandle<void>> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(rt.spawn([&]() -> asio::awaitable<void> {
      co_await n.notified();
      ++woken;
    }));
  }
  ASSERT_TRUE(eventually([&] { return n.waiting() == 3; }));
  n.notify_one();
  ASSERT_TRUE(eventually([&] { return woken == 1; }));
  std::this_thread::sleep_for(10ms);  // a second wake-up would show here
  EXPECT_EQ(woken.load(), 1);
  EXPECT_EQ(n.waiting(), 2u);
  n.notify_all();
  for (auto& t : tasks) ASSERT_TRUE(t.wait());
  EXPECT_EQ(woken.load(), 3);
}

}  // namespace
