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

TEST(UnboundedQueue, ItemsFromPlainThreadsArriveInEachProducersOrderThenClosed) {
  ta::Runtime rt({.workers = 2});
  auto [tx, rx] = ta::UnboundedQueue<std::pair<int, int>>::make();
  constexpr int kProducers = 4;
  constexpr int kItems = 5000;
  auto consumer = rt.spawn([rx = std::move(rx)]() mutable -> asio::awaitable<std::string> {
    std::vector<int> next(kProducers, 0);
    int total = 0;
    for (;;) {
      tw::Result<std::pair<int, int>> item = co_await rx.recv();
      if (!item) {
        if (item.error().kind() != ta::Errc::closed) co_return "wrong end";
        break;
      }
      if (item->second != next[item->first]) co_return "out of order";
      ++next[item->first];
      ++total;
    }
    co_return "received " + std::to_string(total);
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < kItems; ++i) ASSERT_TRUE(tx.send({p, i}));
    });
  }
  for (auto& t : producers) t.join();
  tx = {};  // the last sender goes: the consumer drains and sees closed
  EXPECT_EQ(consumer.wait().value(), "received " + std::to_string(kProducers * kItems));
}

TEST(UnboundedQueue, SendAfterCloseFailsAndQueuedItemsAreStillDelivered) {
  auto [tx, rx] = ta::UnboundedQueue<int>::make();
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  tx.close();
  auto late = tx.send(3);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), ta::Errc::closed);
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().error().kind(), ta::Errc::closed);
}

TEST(UnboundedQueue, TryRecvTellsEmptyFromClosedAndADroppedReceiverFailsSends) {
  auto [tx, rx] = ta::UnboundedQueue<std::string>::make();
  EXPECT_EQ(rx.try_recv().error().kind(), ta::Errc::empty);
  auto other = tx;
  tx = {};
  EXPECT_EQ(rx.try_recv().error().kind(), ta::Errc::empty);  // one sender is left
  {
    auto gone = std::move(rx);
  }
  auto r = other.send("lost");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ta::Errc::closed);
}

TEST(UnboundedQueue, AWaitingReceiverIsWokenByAPlainThread) {
  ta::Runtime rt;
  auto [tx, rx] = ta::UnboundedQueue<int>::make();
  auto task = rt.spawn([rx = std::move(rx)]() mutable -> asio::awaitable<int> {
    tw::Result<int> v = co_await rx.recv();
    co_return v.value_or(-1);
  });
  std::this_thread::sleep_for(10ms);
  std::thread([tx = std::move(tx)] { (void)tx.send(7); }).join();
  EXPECT_EQ(task.wait().value(), 7);
}

TEST(UnboundedQueue, ARecvCancelledByATimeoutLeavesTheNextItemInTheQueue) {
  ta::Runtime rt;
  auto [tx, rx] = ta::UnboundedQueue<int>::make();
  auto r = rt.block_on([&, rx = std::move(rx)]() mutable -> asio::awaitable<std::string> {
    tw::Result<int> first = co_await ta::with_timeout(10ms, rx.recv());
    if (first || first.error().kind() != ta::Errc::timeout) co_return "expected a timeout";
    (void)tx.send(5);  // a cancelled wait left behind would swallow this item
    tw::Result<int> second = co_await ta::with_timeout(1s, rx.recv());
    co_return second ? std::to_string(*second) : second.error().display();
  });
  EXPECT_EQ(r.value(), "5");
}

TEST(UnboundedQueue, NoItemIsLostOrDuplicatedWhenTimeoutsRaceWithSends) {
#ifdef _WIN32
  // Windows' timers fire on its clock tick (up to 15.6 ms): an idle pause must outlast it
  // for the short receive timeouts to expire at all.
  constexpr auto kIdle = 20ms;
#else
  constexpr auto kIdle = 300us;
#endif
  ta::Runtime rt({.workers = 4});
  auto [tx, rx] = ta::UnboundedQueue<int>::make();
  constexpr int kItems = 5000;
  std::atomic<int> received{0};
  std::atomic<int> timeouts{0};
  auto consumer = rt.spawn([&, rx = std::move(rx)]() mutable -> asio::awaitable<std::string> {
    int expected = 0;
    for (;;) {
      auto op = rx.recv();
      tw::Result<int> v = co_await ta::with_timeout(std::chrono::microseconds(30), std::move(op));
      if (v) {
        if (*v != expected) {
          co_return "got " + std::to_string(*v) + " expected " + std::to_string(expected);
        }
        received = ++expected;
      } else if (v.error().kind() == ta::Errc::timeout) {
        ++timeouts;
      } else {
        break;
      }
    }
    co_return "received " + std::to_string(expected);
  });
  std::thread producer([&, tx = std::move(tx)] {
    for (int i = 0; i < kItems; ++i) {
      (void)tx.send(i);
      // Pauses of many lengths, so that timer expiries land on deliveries.
      if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(i % 97));
      if (i % 256 == 0) {
        // Let the consumer catch up and wait with nothing queued, even under a sanitizer.
        while (received < i + 1 && !consumer.is_finished()) std::this_thread::yield();
        std::this_thread::sleep_for(kIdle);
      }
    }
  });
  producer.join();
  EXPECT_EQ(consumer.wait().value(), "received " + std::to_string(kItems));
  EXPECT_GT(timeouts.load(), 0);  // the race was exercised
}

TEST(BoundedQueue, TrySendReportsFullAndLeavesTheValue) {
  auto [tx, rx] = ta::BoundedQueue<std::string>::make(2);
  ASSERT_TRUE(tx.try_send(std::string("a")));
  ASSERT_TRUE(tx.try_send(std::string("b")));
  std::string third = "c";
  auto r = tx.try_send(std::move(third));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ta::Errc::full);
  EXPECT_EQ(third, "c");
  EXPECT_EQ(rx.try_recv().value(), "a");
  ASSERT_TRUE(tx.try_send(std::move(third)));
  EXPECT_EQ(rx.try_recv().value(), "b");
  EXPECT_EQ(rx.try_recv().value(), "c");
  EXPECT_EQ(rx.try_recv().error().kind(), ta::Errc::empty);
}

TEST(BoundedQueue, WaitingSendersAreAdmittedInOrderAsRoomAppears) {
  ta::Runtime rt;
  auto [tx, rx] = ta::BoundedQueue<int>::make(1);
  ASSERT_TRUE(tx.try_send(0));
  std::vector<ta::TaskHandle<void>> senders;
  for (int i = 1; i <= 3; ++i) {
    senders.push_back(rt.spawn([tx = tx, i]() -> asio::awaitable<void> {
      tw::Status s = co_await tx.send(i);
      EXPECT_TRUE(s);
    }));
    ASSERT_TRUE(ta::testing::eventually(  // queue them in a known order
        [&, i] { return rx.waiting_senders() == static_cast<std::size_t>(i); }));
  }
  // While the queue is full and senders wait, try_send must not jump the line.
  EXPECT_EQ(tx.try_send(99).error().kind(), ta::Errc::full);
  tx = {};
  auto got = rt.block_on([rx = std::move(rx)]() mutable -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    for (;;) {
      tw::Result<int> v = co_await rx.recv();
      if (!v) break;
      out.push_back(*v);
    }
    co_return out;
  });
  EXPECT_EQ(got.value(), (std::vector<int>{0, 1, 2, 3}));
  for (auto& s : senders) EXPECT_TRUE(s.wait());
}

TEST(BoundedQueue, DroppingTheReceiverWakesAWaitingSenderWithClosed) {
  ta::Runtime rt;
  auto [tx, rx] = ta::BoundedQueue<int>::make(1);
  ASSERT_TRUE(tx.try_send(1));
  auto sender = rt.spawn([tx = tx]() -> asio::awaitable<bool> {
    tw::Status s = co_await tx.send(2);
    co_return !s && s.error().kind() == ta::Errc::closed;
  });
  std::this_thread::sleep_for(10ms);
  { auto gone = std::move(rx); }
  EXPECT_TRUE(sender.wait().value());
}

TEST(Oneshot, ValueArrivesAndADroppedSenderIsSeenAsClosed) {
  ta::Runtime rt;
  auto [tx, rx] = ta::Oneshot<std::string>::make();
  auto task = rt.spawn([rx = std::move(rx)]() mutable -> asio::awaitable<std::string> {
    tw::Result<std::string> v = co_await rx.recv();
    co_return v.value_or("closed");
  });
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(tx.send("hello"));
  EXPECT_EQ(task.wait().value(), "hello");

  auto [tx2, rx2] = ta::Oneshot<int>::make();
  auto waiting = rt.spawn([rx2 = std::move(rx2)]() mutable -> asio::awaitable<tw::Result<int>> {
    tw::Result<int> v = co_await rx2.recv();
    co_return v;
  });
  std::this_thread::sleep_for(5ms);
  { auto gone = std::move(tx2); }
  auto r = waiting.wait().value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ta::Errc::closed);
}

TEST(Oneshot, SendToADroppedReceiverFails) {
  auto [tx, rx] = ta::Oneshot<int>::make();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto r = tx.send(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ta::Errc::closed);
}

}  // namespace
