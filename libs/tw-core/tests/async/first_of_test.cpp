#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support.h"
#include "tw/async.h"

using namespace std::chrono_literals;
namespace ta = tw::async;
using ta::testing::ms_since;

namespace {

TEST(FirstOf, TakesWhicheverFinishesFirstAndCancelsTheOther) {
  ta::Runtime rt;
  auto [tx, rx] = ta::UnboundedQueue<int>::make();
  auto r = rt.block_on([&, rx = std::move(rx)]() mutable -> asio::awaitable<std::string> {
    auto recv_op = rx.recv();
    auto tick_op = ta::sleep_for(5ms);
    auto tick = co_await ta::first_of(std::move(recv_op), std::move(tick_op));
    if (tick.first || !tick.second) co_return "expected the tick";
    (void)tx.send(3);  // the cancelled receive must not have kept a claim on it
    auto recv_again = rx.recv();
    auto slow_tick = ta::sleep_for(1h);
    auto start = std::chrono::steady_clock::now();
    auto item = co_await ta::first_of(std::move(recv_again), std::move(slow_tick));
    EXPECT_LT(ms_since(start), 200.0);  // the hour-long sleep was cancelled, not awaited
    if (!item.first || item.second) co_return "expected the item";
    co_return std::to_string(item.first->value());
  });
  EXPECT_EQ(r.value(), "3");
}

// A consumer that races every receive against a short tick, while a thread sends: with
// asio's `||` an item completing in the same instant as the tick would be dropped.
TEST(FirstOf, NoQueuedItemIsLostWhenTicksRaceWithReceives) {
  ta::Runtime rt({.workers = 4});
  auto [tx, rx] = ta::UnboundedQueue<int>::make();
  constexpr int kItems = 5000;
  std::atomic<int> received{0};
  std::atomic<int> ticks{0};
  auto consumer = rt.spawn([&, rx = std::move(rx)]() mutable -> asio::awaitable<std::string> {
    int expected = 0;
    for (;;) {
      auto recv_op = rx.recv();
      auto tick_op = ta::sleep_for(std::chrono::microseconds(30));
      auto got = co_await ta::first_of(std::move(recv_op), std::move(tick_op));
      if (got.second) ++ticks;
      if (!got.first) continue;
      tw::Result<int> v = std::move(*got.first);
      if (!v) break;  // closed
      if (*v != expected) {
        co_return "got " + std::to_string(*v) + " expected " + std::to_string(expected);
      }
      received = ++expected;
    }
    co_return "received " + std::to_string(expected);
  });
  std::thread producer([&, tx = std::move(tx)] {
    for (int i = 0; i < kItems; ++i) {
      (void)tx.send(i);
      if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(i % 97));
      if (i % 256 == 0) {
        while (received < i + 1 && !consumer.is_finished()) std::this_thread::yield();
        std::this_thread::sleep_for(300us);
      }
    }
  });
  producer.join();
  EXPECT_EQ(consumer.wait().value(), "received " + std::to_string(kItems));
  EXPECT_GT(ticks.load(), 0);
}

TEST(FirstOf, AbortOfTheAwaitingTaskPassesThrough) {
  ta::Runtime rt;
  std::atomic<bool> started{false};
  auto task = rt.spawn([&]() -> asio::awaitable<void> {
    started = true;
    auto a = ta::sleep_for(1h);
    auto b = ta::sleep_for(1h);
    auto got = co_await ta::first_of(std::move(a), std::move(b));
    (void)got;
  });
  ASSERT_TRUE(ta::testing::eventually([&] { return started.load(); }));
  task.abort();
  EXPECT_EQ(task.wait().error().kind(), ta::Errc::aborted);
}

}  // namespace
