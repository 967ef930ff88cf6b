#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support.h"
#include "tw/async/blocking_pool.h"

using namespace std::chrono_literals;
namespace ta = tw::async;
using ta::testing::eventually;
using ta::testing::LiveCounter;

namespace {

TEST(BlockingPool, GrowsForConcurrentJobsAndShrinksWhenIdle) {
  ta::BlockingPool pool({.max_threads = 64, .keep_alive = 30ms});
  auto all_in = std::make_shared<std::latch>(5);
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.submit([all_in, &done] {
      all_in->arrive_and_wait();  // only returns when five threads run at once
      ++done;
    }));
  }
  ASSERT_TRUE(eventually([&] { return done == 5; }));
  EXPECT_EQ(pool.thread_count(), 5u);
  ASSERT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  // After shrinking to nothing, a new job still runs.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool.submit([&ran] { ran = true; }));
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(BlockingPool, ShutdownDropsJobsNotStartedAndRefusesNewOnes) {
  ta::BlockingPool pool({.max_threads = 1});
  std::atomic<int> live{0};
  std::atomic<int> ran{0};
  auto release = std::make_shared<std::latch>(1);
  std::atomic<bool> first_running{false};
  ASSERT_TRUE(pool.submit([release, &first_running, &ran] {
    first_running = true;
    release->wait();
    ++ran;
  }));
  ASSERT_TRUE(eventually([&] { return first_running.load(); }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.submit([guard = LiveCounter(live), &ran] { ++ran; }));
  }
  EXPECT_EQ(live.load(), 3);
  std::thread releaser([release] {
    std::this_thread::sleep_for(20ms);
    release->count_down();
  });
  pool.shutdown(2s);
  releaser.join();
  EXPECT_EQ(live.load(), 0);  // the queued jobs were destroyed
  EXPECT_EQ(ran.load(), 1);   // only the running one ran, and shutdown waited for it
  EXPECT_FALSE(pool.submit([] {}));
}

}  // namespace
