/*
 * Measures server latencies in one pass: fetch the server list, derive the targets, measure them,
 * post the map. The shared flag ping_in_progress admits one run at a time, and Pinging{true} and
 * Pinging{false} frame each admitted run.
 */
#include "backend/protected_ping.h"

#include "backend/call_api.h"

namespace tarnwell::backend {

asio::awaitable<void> protected_ping(bool forced, StatePtr state, PingLimits limits, DirectProbe probe) {
  // Test and set are one atomic step, so two simultaneous calls can't both get through; the
  // refused one emits nothing.
  if (state->ping_in_progress.exchange(true)) co_return;
  emit(state->emitter, event::Pinging{true});

  auto job = [](ApiRef api, DataDirRef) { return api->servers(); };
  auto fetch = call_api(state, std::move(job));
  auto list = co_await std::move(fetch);
  if (!list) {
    // An automatic ping keeps a network failure to itself; the user's own ping reports it.
    if (forced || !list.error().is_network()) emit(state->emitter, event::Toast{notice::PingFailed{}});
  } else {
    const bool connected = state->phase.load() == kConnected;
    auto measure = measure_latencies(state->runtime, ping_targets(*list), connected, *state->vpn, limits,
                                     std::move(probe));
    auto map = co_await std::move(measure);
    emit(state->emitter, event::Pings{std::move(map)});
  }
  // Cleared before the event goes out, so a ping started in reply to Pinging{false} is not
  // refused.
  state->ping_in_progress.store(false);
  emit(state->emitter, event::Pinging{false});
}

std::function<asio::awaitable<void>(StatePtr, bool)> protected_ping_task(PingLimits limits, DirectProbe probe) {
  return [limits, probe](StatePtr state, bool forced) { return protected_ping(forced, std::move(state), limits, probe); };
}

}  // namespace tarnwell::backend
