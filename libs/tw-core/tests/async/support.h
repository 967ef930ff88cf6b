#pragma once
// Small helpers shared by the async tests.

#include <atomic>
#include <chrono>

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

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace tw::async::testing
