#pragma once
// The one task that follows the tunnel's events for the life of the backend. On an
// established connection (phase 2) it counts traffic into the usage counters, reports an
// auto-reconnect of the privileged side, turns a tunnel failure into a disconnect and
// warns when another VPN takes the traffic. Events during a connect belong to the
// connect task and are ignored here.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "backend/state.h"

namespace tarnwell::backend {

// The fields of one analytics event about the established connection; absent ones are
// left out of the event.
struct TunnelReport {
  std::optional<std::string> session_id;
  std::optional<std::string> country_code;
  std::optional<std::string> server_hostname;
  std::string error_reason;
  std::optional<std::string> details;
  std::optional<std::chrono::nanoseconds> duration;
  bool operator==(const TunnelReport&) const = default;
};

struct WatcherHooks {
  // Queues one analytics event (event type, fields); called under the active_connection
  // lock for "disconnect", so it may take only the analytics queue's lock.
  std::function<void(std::string_view, TunnelReport)> track;
  // Makes sure an analytics sender runs.
  std::function<void()> start_analytics_sender;
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock = [] {
    return std::chrono::steady_clock::now();
  };
  // Called after each event has been handled (tests wait on it); may be empty.
  std::function<void()> on_handled;
};

// Usage is written at most this often by the watcher (strictly more than this apart).
inline constexpr std::chrono::seconds kUsageSaveInterval{10};

// Runs until the event stream closes or the task is aborted.
asio::awaitable<void> watch_tunnel(StatePtr state, WatcherHooks hooks);

}  // namespace tarnwell::backend
