#pragma once
// Keeps the node reachable outside the tunnel while a session runs: puts back node host
// routes that vanished, rebuilds them when the path behind them fails, and moves them
// when the physical network changes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <asio/ip/address_v4.hpp>

#include "platform/route_table.h"
#include "tw_net/journal/journal.h"
#include "tw_net/protect.h"
#include "tw_net/routes.h"

namespace tw_net {

// The session's fields that the watchdog works on.
struct NodeRouteState {
  std::optional<routes::Egress> egress;
  std::vector<routes::PlannedRoute> node_routes;
  std::vector<routes::PlannedRoute> watched_routes;
  std::vector<asio::ip::address_v4> node_addrs;
  std::optional<std::chrono::steady_clock::time_point> last_repair;
  journal::Journal* journal = nullptr;  // none once rolled back
  std::uint32_t tun_index = 0;
  const SocketProtector* protector = nullptr;
};

struct WatchdogHooks {
  // How long node connects have failed with a local-path error (Outbound::unreachable_for).
  std::function<std::chrono::steady_clock::duration()> unreachable_for;
  // Closes every mux session, so that new connections take the new routes.
  std::function<void()> close_mux_sessions;
  // Whether the physical path accepts a route to the node (udp connect probes).
  std::function<bool(std::uint32_t if_index, const std::vector<asio::ip::address_v4>& nodes)> probe_path;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class RouteWatchdog {
 public:
  static void check(NodeRouteState& state, platform::RouteTable& table, const WatchdogHooks& hooks);
};

namespace routes {
// A UDP socket bound to the interface and connected to 192.0.2.1:9, then to each node on
// port 443; false at the first refusal. No datagram is sent.
bool probe_physical_path(std::uint32_t if_index, const std::vector<asio::ip::address_v4>& nodes);
bool udp_connect_probe(std::uint32_t if_index, const asio::ip::address_v4& address, std::uint16_t port);
}  // namespace routes

}  // namespace tw_net
