#pragma once
// Small helpers shared by the async tests.

#include <atomic>
#include <chrono>
#include <thread>

#include "tw/async.h"

namespace tw::async::testing {

// Counts live instances, so a test can see that an aborted task ran its destructors.
struct LiveCounter {
  explicit LiveCounter(std::atomic<int>& n) : count(&n) { ++*count; }
  LiveCounter(const LiveCounter& other) : count(other.count) { ++*count; }
  LiveCounter& operator=(const LiveCounter&) = delete;
  ~LiveCounter() { --*count; }
  std::atomic<int>* count;
};

// Polls `condition` every millisecond until it holds or `limit` passed.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace tw::async::testing
