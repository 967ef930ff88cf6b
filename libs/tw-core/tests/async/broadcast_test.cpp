#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "tw/async.h"

using namespace std::chrono_literals;
namespace ta = tw::async;

namespace {

TEST(Broadcast, ANewReceiverSeesOnlyLaterValuesAndEveryReceiverSeesThemAll) {
  auto tx = ta::Broadcast<int>::make(16);
  EXPECT_EQ(tx.send(1), 0u);  // nobody listens: dropped
  auto a = tx.subscribe();
  EXPECT_EQ(tx.send(2), 1u);
  auto b = tx.subscribe();
  EXPECT_EQ(tx.send(3), 2u);
  EXPECT_EQ(a.try_recv().value(), 2);
  EXPECT_EQ(a.try_recv().value(), 3);
  EXPECT_EQ(b.try_recv().value(), 3);
  EXPECT_EQ(b.try_recv().error().kind(), ta::Errc::empty);
}

TEST(Broadcast, ALaggingReceiverIsToldHowManyItMissedAndGoesOnWithTheOldestKept) {
  auto tx = ta::Broadcast<int>::make(4);
  auto rx = tx.subscribe();
  for (int i = 0; i < 10; ++i) tx.send(i);
  auto lag = rx.try_recv();
  ASSERT_FALSE(lag);
  EXPECT_EQ(lag.error().kind(), ta::Errc::lagged);
  EXPECT_EQ(lag.error().display(), "missed 6 values");
  EXPECT_EQ(rx.last_missed(), 6u);
  std::vector<int> rest;
  for (;;) {
    auto v = rx.try_recv();
    if (!v) {
      EXPECT_EQ(v.error().kind(), ta::Errc::empty);
      break;
    }
    rest.push_back(*v);
  }
  EXPECT_EQ(rest, (std::vector<int>{6, 7, 8, 9}));
}

TEST(Broadcast, WaitingReceiversWakeOnSendAndSeeClosedAfterTheLastSender) {
  ta::Runtime rt({.workers = 2});
  auto tx = ta::Broadcast<std::string>::make(64);
  std::vector<ta::TaskHandle<std::string>> tasks;
  for (int i = 0; i < 3; ++i) {
    auto rx = tx.subscribe();
    tasks.push_back(rt.spawn([rx = std::move(rx)]() mutable -> asio::awaitable<std::string> {
      std::string seen;
      for (;;) {
        tw::Result<std::string> v = co_await rx.recv();
        if (!v) {
          seen += v.error().kind() == ta::Errc::closed ? "|closed" : "|other";
          break;
        }
        seen += *v;
      }
      co_return seen;
    }));
  }
  std::this_thread::sleep_for(10ms);
  std::thread([tx = std::move(tx)] {
    tx.send("a");
    tx.send("b");
  }).join();  // the thread's sender was the last one
  for (auto& t : tasks) EXPECT_EQ(t.wait().value(), "ab|closed");
}

TEST(Watch, ChangedWakesOnSendAndReceiversSeeTheLatestValue) {
  ta::Runtime rt;
  auto tx = ta::Watch<int>::make(0);
  auto rx = tx.subscribe();
  std::atomic<int> looks{0};
  auto task = rt.spawn([rx, &looks]() mutable -> asio::awaitable<std::vector<int>> {
    std::vector<int> seen;
    for (;;) {
      tw::Status s = co_await rx.changed();
      if (!s) break;
      seen.push_back(rx.borrow_and_update());
      ++looks;
    }
    co_return seen;
  });
  tx.send(1);
  ASSERT_TRUE(ta::testing::eventually([&] { return looks == 1; }));
  // Values sent between two looks coalesce: only the latest is seen.
  for (int i = 2; i <= 5; ++i) tx.send(i);
  { auto gone = std::move(tx); }
  auto seen = task.wait().value();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), 1);
  EXPECT_EQ(seen.back(), 5);
  EXPECT_EQ(rx.borrow(), 5);
}

TEST(Watch, ChangedReturnsAtOnceForAValueNotYetSeen) {
  ta::Runtime rt;
  auto tx = ta::Watch<std::string>::make("idle");
  auto rx = tx.subscribe();
  tx.send("busy");
  auto r = rt.block_on([&]() -> asio::awaitable<std::string> {
    tw::Status s = co_await ta::with_timeout(1s, rx.changed());
    co_return s ? rx.borrow_and_update() : s.error().display();
  });
  EXPECT_EQ(r.value(), "busy");
}

}  // namespace
