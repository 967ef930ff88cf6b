#include <atomic>
#include <chrono>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "tw/async.h"

using namespace std::chrono_literals;
namespace ta = tw::async;

namespace {

// A coroutine on a foreign io_context (not a runtime, no strand) waits on a queue fed by a
// plain thread and on a task of a runtime; it must resume on its own thread each time.
TEST(AnyExecutor, WaitsResumeOnTheAwaitingCoroutinesOwnExecutor) {
  ta::Runtime rt;
  asio::io_context io;
  auto [tx, rx] = ta::UnboundedQueue<int>::make();
  auto task = rt.spawn([]() -> asio::awaitable<int> {
    co_await ta::sleep_for(5ms);
    co_return 2;
  });
  std::thread::id io_thread;
  std::thread::id after_recv;
  std::thread::id after_join;
  int sum = 0;
  asio::co_spawn(
      io,
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        tw::Result<int> v = co_await rx.recv();
        after_recv = std::this_thread::get_id();
        tw::Result<int> w = co_await task.join();
        after_join = std::this_thread::get_id();
        sum = v.value_or(0) + w.value_or(0);
      },
      asio::detached);
  std::thread feeder([tx = std::move(tx)] {
    std::this_thread::sleep_for(10ms);
    (void)tx.send(40);
  });
  std::thread runner([&] {
    io_thread = std::this_thread::get_id();
    io.run();  // returns once the coroutine is done: a pending wait counts as work
  });
  runner.join();
  feeder.join();
  EXPECT_EQ(sum, 42);
  EXPECT_EQ(after_recv, io_thread);
  EXPECT_EQ(after_join, io_thread);
}

// A task aborted while busy fails its next receive before it waits; no waiter may be left
// in the queue to swallow the next item.
TEST(AnyExecutor, AnAbortedTaskLeavesNoWaiterBehind) {
  ta::Runtime rt;
  auto [tx, rx] = ta::UnboundedQueue<int>::make();
  std::atomic<bool> go{false};
  std::atomic<bool> started{false};
  auto task = rt.spawn([&]() -> asio::awaitable<void> {
    started = true;
    while (!go) std::this_thread::yield();
    tw::Result<int> v = co_await rx.recv();
    (void)v;
  });
  while (!started) std::this_thread::yield();
  task.abort();
  go = true;
  EXPECT_EQ(task.wait().error().kind(), ta::Errc::aborted);
  ASSERT_TRUE(tx.send(9));
  EXPECT_EQ(rx.try_recv().value(), 9);
}

}  // namespace
