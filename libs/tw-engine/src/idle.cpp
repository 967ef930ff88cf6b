// The idle watchdog. A timeout change bumps a version and cancels the armed timers; a
// watcher that woke to a new version starts a new period, so a change made between
// reading the timeout and arming the timer is never missed.
#include "tw_engine/idle.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tw_engine::idle {

namespace {

// Takes the watcher's timer out of the armed list however the watch ends.
struct Registration {
  std::mutex& mu;
  std::vector<std::shared_ptr<asio::steady_timer>>& timers;
  const asio::steady_timer* timer;
  ~Registration() {
    std::lock_guard lock(mu);
    std::erase_if(timers, [&](const auto& t) { return t.get() == timer; });
  }
};

}  // namespace

Idle::Idle(std::uint64_t timeout_ms) : timeout_ms_(timeout_ms) {}

void Idle::set_timeout(std::uint64_t timeout_ms) {
  timeout_ms_.store(timeout_ms);
  std::lock_guard lock(mu_);
  ++version_;
  // On the timer's executor, which is the watcher's: the cancel lands either before the
  // watcher reads the version (it then sees the change) or while its wait is armed.
  for (const auto& timer : timers_) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

asio::awaitable<void> Idle::watch() {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor);
  {
    std::lock_guard lock(mu_);
    timers_.push_back(timer);
  }
  Registration registration{mu_, timers_, timer.get()};
  while (true) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mu_);
      seen = version_;
    }
    const std::uint64_t timeout = timeout_ms_.load();
    if (timeout == 0) co_return;
    timer->expires_after(std::chrono::milliseconds(timeout));
    auto waiting = timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    std::tuple<asio::error_code> waited = co_await std::move(waiting);
    const asio::error_code ec = std::get<0>(waited);
    bool changed = false;
    {
      std::lock_guard lock(mu_);
      changed = version_ != seen;
    }
    if (changed) continue;  // a new timeout: a new period, the activity flag kept
    if (ec) co_return;      // the watch itself was cancelled
    if (!active_.exchange(false)) co_return;
  }
}

}  // namespace tw_engine::idle
