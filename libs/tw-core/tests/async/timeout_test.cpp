#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support.h"
#include "tw/async.h"

using namespace std::chrono_literals;
namespace ta = tw::async;
using ta::testing::LiveCounter;
using ta::testing::ms_since;

namespace {

asio::awaitable<int> slow_value(std::chrono::milliseconds d, int v, std::atomic<int>* live) {
  LiveCounter guard(*live);
  co_await ta::sleep_for(d);
  co_return v;
}

asio::awaitable<tw::Result<int>> failing() {
  co_await ta::sleep_for(1ms);
  co_return tw::fail("refused");
}

asio::awaitable<int> throwing() {
  co_await ta::sleep_for(1ms);
  throw std::logic_error("broken");
}

TEST(WithTimeout, GivesTheValueInTimeAndCancelsTheOperationWhenTimeRunsOut) {
  ta::Runtime rt;
  std::atomic<int> live{0};
  auto r = rt.block_on([&]() -> asio::awaitable<std::string> {
    tw::Result<int> quick = co_await ta::with_timeout(1s, slow_value(1ms, 7, &live));
    auto start = std::chrono::steady_clock::now();
    tw::Result<int> slow = co_await ta::with_timeout(20ms, slow_value(1h, 8, &live));
    double took = ms_since(start);
    EXPECT_LT(took, 200.0);
    EXPECT_EQ(live.load(), 0);  // the cancelled operation has unwound
    co_return std::to_string(quick.value()) + "|" + slow.error().display() + "|" +
        (slow.error().kind() == ta::Errc::timeout ? "timeout" : "other");
  });
  EXPECT_EQ(r.value(), "7|timed out|timeout");
}

TEST(WithTimeout, PassesResultsVoidAndExceptionsThrough) {
  ta::Runtime rt;
  auto r = rt.block_on([&]() -> asio::awaitable<std::string> {
    tw::Result<int> refused = co_await ta::with_timeout(1s, failing());
    tw::Status slept = co_await ta::with_timeout(1s, ta::sleep_for(1ms));
    std::string thrown;
    try {
      tw::Result<int> never = co_await ta::with_timeout(1s, throwing());
      (void)never;
    } catch (const std::logic_error& e) {
      thrown = e.what();
    }
    co_return refused.error().display() + "|" + (slept ? "ok" : "bad") + "|" + thrown;
  });
  EXPECT_EQ(r.value(), "refused|ok|broken");
}

TEST(WithTimeout, AbortOfTheAwaitingTaskIsAnAbortNotATimeout) {
  ta::Runtime rt;
  std::atomic<int> live{0};
  std::atomic<bool> started{false};
  auto task = rt.spawn([&]() -> asio::awaitable<int> {
    started = true;
    tw::Result<int> v = co_await ta::with_timeout(1h, slow_value(1h, 1, &live));
    co_return v.value_or(-1);
  });
  while (!started) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(5ms);
  auto start = std::chrono::steady_clock::now();
  task.abort();
  auto r = task.wait();
  EXPECT_LT(ms_since(start), 200.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ta::Errc::aborted);
  EXPECT_EQ(live.load(), 0);
}

}  // namespace
