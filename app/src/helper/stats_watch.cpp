/*
 * Turns running traffic totals into periodic stats events with rates. The watch loop sleeps, reads
 * the counters under the state's lock, and sends what the meter makes of them; it ends when the
 * event can't be sent.
 */
#include <cmath>
#include <limits>

#include "helper/watchers.h"

namespace tarnwell::helper {

namespace {

std::uint64_t rate(std::uint64_t now, std::uint64_t before, double seconds) {
  // A counter that went backwards gives a rate of 0 instead of wrapping round.
  const std::uint64_t delta = now > before ? now - before : 0;
  const double per_second = std::floor(static_cast<double>(delta) / seconds);
  // Casting a double beyond the integer's range is undefined, so such rates are capped first.
  if (per_second >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(per_second);
}

}  // namespace

tw_protocol::HelperEvent::Stats StatsMeter::sample(TrafficCounters counters, std::chrono::steady_clock::time_point now) {
  tw_protocol::HelperEvent::Stats stats{counters.rx, counters.tx, 0, 0};
  if (last_) {
    // The floor of 1 ms prevents division by zero; 3000 more over 2 s gives 1500.
    const double elapsed = std::max(std::chrono::duration<double>(now - last_->at).count(), 0.001);
    stats.rx_bps = rate(counters.rx, last_->counters.rx, elapsed);
    stats.tx_bps = rate(counters.tx, last_->counters.tx, elapsed);
  }
  last_ = Sample{counters, now};
  return stats;
}

asio::awaitable<void> stats_watch(std::shared_ptr<HelperState> state, EventSender events, WatchOptions options) {
  StatsMeter meter;
  for (;;) {
    auto wait = tw::async::sleep_for(options.stats_period);
    co_await std::move(wait);
    auto lock = state->mutex.lock();
    auto guard = co_await std::move(lock);
    if (!state->session) {
      // The next session's first sample then reports zero rates instead of comparing against the
      // old session's totals.
      meter.forget();
      continue;
    }
    const TrafficCounters counters = state->session->counters();
    guard.unlock();
    if (!events.send(meter.sample(counters, options.clock()))) co_return;
  }
}

}  // namespace tarnwell::helper
