/*
 * Checks the running session at a fixed period, reports when its traffic moves to another
 * interface or comes back, and asks for a restart when node connects keep failing. The watcher
 * makes these decisions with the state locked. The surrounding task supplies the period, the lock
 * and the sending of the restart request.
 */
#include "helper/handlers.h"
#include "helper/watchers.h"
#include "tw/log.h"

namespace tarnwell::helper {

std::optional<tw_protocol::StartParams> PathWatcher::tick(HelperState& state, const EventSender& events) {
  if (!state.session) {
    taken_ = false;
    return std::nullopt;
  }
  RunningSession& session = *state.session;
  session.check_routes();

  const auto foreign = session.traffic_interfaces();
  // Only a change is reported: interface 7 on two ticks in a row sends one event, and 9 after it
  // sends another.
  if (foreign && !(taken_ && taken_by_ == *foreign)) {
    TW_WARN(kLogTarget, "another VPN (interface #{}) now gets the traffic instead of our tunnel", *foreign);
    taken_ = true;
    taken_by_ = *foreign;
    events.send(tw_protocol::HelperEvent::TrafficTaken{*foreign});
  } else if (!foreign && taken_) {
    TW_INFO(kLogTarget, "the traffic goes through our tunnel again");
    taken_ = false;
    events.send(tw_protocol::HelperEvent::TrafficTaken{std::nullopt});
  }

  const auto failing = std::chrono::duration_cast<std::chrono::seconds>(session.unreachable_for());
  const auto now = options_.clock();
  const bool allowed =
      session.has_physical_egress() && (!state.last_restart || now - *state.last_restart >= options_.restart_spacing);
  // Whole seconds count, so 900 ms of failure is 0 and asks for nothing, even with a zero
  // restart_after.
  if (failing.count() == 0 || failing < options_.restart_after || !allowed || !state.last_start) return std::nullopt;
  state.last_restart = now;
  TW_WARN(kLogTarget, "node connects still fail {}s after the route rebuild; reconnecting the session", failing.count());
  return state.last_start->clone();
}

asio::awaitable<void> path_watch(std::shared_ptr<HelperState> state, EventSender events, RestartSender restarts,
                                 WatchOptions options) {
  PathWatcher watcher(options);
  for (;;) {
    auto wait = tw::async::sleep_for(options.path_period);
    co_await std::move(wait);
    auto lock = state->mutex.lock();
    auto guard = co_await std::move(lock);
    auto restart = watcher.tick(*state, events);
    // Read under the same lock as the decision, so the number belongs to the start that the
    // request is about.
    const std::uint64_t seq = state->start_seq;
    guard.unlock();
    if (restart) (void)restarts.send(RestartRequest{std::move(*restart), seq});
  }
}

}  // namespace tarnwell::helper
