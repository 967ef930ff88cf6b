#pragma once
// The idle watchdog of one relay: the two directions mark activity, the watcher completes
// after a whole period in which nothing was copied.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace tw_engine::idle {

class Idle {
 public:
  explicit Idle(std::uint64_t timeout_ms);
  static std::shared_ptr<Idle> make(std::uint64_t timeout_ms) { return std::make_shared<Idle>(timeout_ms); }

  void mark_active() { active_.store(true, std::memory_order_relaxed); }
  // Stores the timeout, then wakes every watcher so it starts a period of the new length.
  void set_timeout(std::uint64_t timeout_ms);
  std::uint64_t timeout() const { return timeout_ms_.load(); }
  // Completes when a whole period passed without activity (at once for a timeout of 0).
  asio::awaitable<void> watch();

 private:
  std::atomic<std::uint64_t> timeout_ms_;
  std::atomic<bool> active_{false};
  // Each watcher waits on its own timer; a timeout change bumps the version and cancels
  // every armed timer on the timer's own executor. A plain timer per watcher holds far
  // less per connection than a timeout race over a watch channel.
  std::mutex mu_;
  std::uint64_t version_ = 0;
  std::vector<std::shared_ptr<asio::steady_timer>> timers_;
};

}  // namespace tw_engine::idle

namespace tw_engine {
using idle::Idle;
}
