#include <atomic>
#include <typeinfo>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "tw/async.h"

namespace ta = tw::async;

namespace {

TEST(TaskStrand, APlainExecutorGetsAStrandOfItsOwnAndAStrandIsNestedNotReplaced) {
  asio::io_context io;
  const asio::any_io_executor plain = io.get_executor();
  const asio::any_io_executor of_plain = ta::detail::task_strand(plain);
  EXPECT_EQ(of_plain.target_type(), typeid(asio::strand<asio::io_context::executor_type>));
  const asio::any_io_executor nested = ta::detail::task_strand(of_plain);
  EXPECT_EQ(nested.target_type(), typeid(asio::strand<asio::any_io_executor>));
}

// Two tasks started on a task's own executor share its strand: on four workers they never
// run at the same time, however often they hand the thread back.
TEST(TaskStrand, TasksStartedOnATasksExecutorNeverRunAtOnce) {
  ta::Runtime rt({.workers = 4, .name = "strand-test"});
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  auto parent = rt.spawn([&]() -> asio::awaitable<void> {
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto body = [&]() -> asio::awaitable<void> {
      for (int i = 0; i < 2000; ++i) {
        if (inside.exchange(true)) overlaps.fetch_add(1);
        for (volatile int spin = 0; spin < 200; spin = spin + 1) {
        }
        inside.store(false);
        auto yield = asio::post(asio::use_awaitable);
        co_await std::move(yield);
      }
    };
    auto a = ta::spawn_on(executor, body);
    auto b = ta::spawn_on(executor, body);
    auto joined_a = a.join();
    (void)co_await std::move(joined_a);
    auto joined_b = b.join();
    (void)co_await std::move(joined_b);
  });
  ASSERT_TRUE(parent.wait());
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
