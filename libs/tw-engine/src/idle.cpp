// The idle watchdog. A timeout change is a new version of a watch cell, so a change made
// between reading the timeout and starting the wait is never missed.
#include "tw_engine/idle.h"

#include <chrono>

#include "tw/async/timeout.h"

namespace tw_engine::idle {

Idle::Idle(std::uint64_t timeout_ms)
    : timeout_ms_(timeout_ms), changes_(tw::async::Watch<std::uint64_t>::make(0)) {}

void Idle::set_timeout(std::uint64_t timeout_ms) {
  timeout_ms_.store(timeout_ms);
  changes_.send(timeout_ms);
}

asio::awaitable<void> Idle::watch() {
  auto changes = changes_.subscribe();
  while (true) {
    changes.borrow_and_update();
    const std::uint64_t timeout = timeout_ms_.load();
    if (timeout == 0) co_return;
    auto changed = co_await tw::async::with_timeout(std::chrono::milliseconds(timeout), changes.changed());
    if (changed) continue;  // a new timeout: a new period, the activity flag kept
    if (changed.error().kind() != tw::async::Errc::timeout) co_return;
    if (!active_.exchange(false)) co_return;
  }
}

}  // namespace tw_engine::idle
