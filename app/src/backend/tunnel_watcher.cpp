/*
 * Follows the tunnel's events for as long as the stream is open and turns them into usage counts,
 * analytics reports and events for the interface. watch_tunnel passes events one at a time to a
 * Watcher, which picks a handler by event type. The handlers act only while the shared phase is
 * kConnected, so the events of an attempt still in progress are left to the code that makes the
 * attempt. Fields guarded by a mutex are copied or taken out under the lock.
 */
#include "backend/tunnel_watcher.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

namespace tarnwell::backend {

namespace {

using vpn::TunnelEvent;
using vpn::TunnelState;

struct Watcher {
  BackendState& state;
  WatcherHooks& hooks;
  std::chrono::steady_clock::time_point last_save;

  bool connected() const { return state.phase.load() == kConnected; }

  // Without an active connection the report still carries its reason, and the session, country and
  // server stay at their defaults.
  TunnelReport report_of(const std::optional<ActiveConnection>& active, std::string reason) const {
    TunnelReport r;
    r.error_reason = std::move(reason);
    if (active) {
      r.session_id = active->session_id;
      r.country_code = active->country;
      r.server_hostname = active->server_hostname;
    }
    return r;
  }

  void on_state(const TunnelEvent::State& s) {
    switch (s.state) {
      case TunnelState::probing:
        if (connected()) state.path_failing.store(true);
        return;
      case TunnelState::connected: {
        // exchange reads and clears the flag in one step, so probing, probing, connected gives one
        // auto_reconnect. A connected state with no probing before it stops here.
        if (!connected() || !state.path_failing.exchange(false)) return;
        std::optional<ActiveConnection> active;
        {
          std::lock_guard lock(state.active_connection_mu);
          active = state.active_connection;
        }
        if (active) {
          auto r = report_of(active, "node_path_failing");
          // Measured from the start of the connection, not from the moment the path began to fail.
          r.duration = hooks.monotonic_clock() - active->connected_at;
          hooks.track("auto_reconnect", std::move(r));
        }
        hooks.start_analytics_sender();
        return;
      }
      case TunnelState::stopped:
        return;
      case TunnelState::failed:
        on_failed(s.detail);
        return;
    }
  }

  void on_failed(const std::optional<std::string>& detail) {
    if (!connected()) return;
    state.path_failing.store(false);
    {
      std::lock_guard lock(state.active_connection_mu);
      // Taking the connection out, not copying it, means that it can be reported as disconnected
      // only once.
      std::optional<ActiveConnection> active = std::exchange(state.active_connection, std::nullopt);
      if (active) {
        auto r = report_of(active, "tunnel_failed");
        r.details = detail;
        r.duration = hooks.monotonic_clock() - active->connected_at;
        hooks.track("disconnect", std::move(r));
      }
    }
    // From here on connected() is false, so late statistics or a second failure are ignored.
    state.phase.store(kIdle);
    save_usage(state);
    emit(state.emitter, event::Conn{conn_state::Disconnected{}});
    emit(state.emitter, event::Toast{notice::ConnectFailed{detail.value_or("")}});
  }

  void on_stats(const TunnelEvent::Stats& s) {
    if (!connected()) return;
    Usage copy;
    {
      std::lock_guard lock(state.usage_mu);
      add_statistics(state.usage, s.rx_bytes, s.tx_bytes, day_and_month(hooks.wall_clock()));
      // The event is built from this copy, so the lock is not held while it is emitted.
      copy = state.usage;
    }
    emit(state.emitter, event::Usage{copy, s.rx_bps, s.tx_bps});
    const auto now = hooks.monotonic_clock();
    // The interval runs on the monotonic clock, so setting the wall clock neither forces nor
    // delays a save. last_save begins at the watcher's start, so the first periodic save comes
    // after a full interval.
    if (now - last_save > kUsageSaveInterval) {
      save_usage(state);
      last_save = now;
    }
  }

  void on_traffic_taken(const TunnelEvent::TrafficTaken& t) {
    if (!t.if_index || !connected()) return;
    std::optional<ActiveConnection> active;
    {
      std::lock_guard lock(state.active_connection_mu);
      active = state.active_connection;
    }
    auto r = report_of(active, "other_vpn");
    r.details = fmt::format("interface #{}", *t.if_index);
    hooks.track("traffic_taken", std::move(r));
    emit(state.emitter, event::Toast{notice::TrafficTaken{std::to_string(*t.if_index)}});
  }

  void handle(const TunnelEvent& e) {
    std::visit(
        [this](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          // The last branch takes whatever is neither State nor Stats, so a new event type needs
          // its own branch before it.
          if constexpr (std::is_same_v<V, TunnelEvent::State>) on_state(v);
          else if constexpr (std::is_same_v<V, TunnelEvent::Stats>) on_stats(v);
          else on_traffic_taken(v);
        },
        static_cast<const TunnelEvent::variant&>(e));
  }
};

}  // namespace

asio::awaitable<void> watch_tunnel(StatePtr state, WatcherHooks hooks) {
  auto events = state->vpn->subscribe();
  // Watcher holds references to *state and hooks; both are by-value parameters, so they live as
  // long as this coroutine.
  Watcher watcher{*state, hooks, hooks.monotonic_clock()};
  for (;;) {
    auto next = events.recv();
    auto got = co_await std::move(next);
    if (!got) {
      // Skipped statistics are recovered from the next running totals.
      if (got.error().kind() == tw::async::Errc::lagged) continue;
      co_return;
    }
    watcher.handle(*got);
    if (hooks.on_handled) hooks.on_handled();
  }
}

}  // namespace tarnwell::backend
