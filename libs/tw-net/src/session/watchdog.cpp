#include "tw_net/watchdog.h"

#include <algorithm>
#include <string_view>

#include "tw/log.h"

namespace tw_net {
namespace {

constexpr const char* kTarget = "tw_net::session";
constexpr auto kQuietPeriod = std::chrono::seconds(15);
constexpr auto kUnreachableLimit = std::chrono::seconds(5);

using routes::PlannedRoute;

void after_route_change(const NodeRouteState& state, const WatchdogHooks& hooks) {
  if (state.protector != nullptr) state.protector->set_tunnel_index(state.tun_index);
  if (hooks.close_mux_sessions) hooks.close_mux_sessions();
}

bool holds(const std::vector<PlannedRoute>& routes, const PlannedRoute& route) {
  return std::find(routes.begin(), routes.end(), route) != routes.end();
}

// Deletes a node host route before it is replaced. One that this session added goes as it
// is; one that it found in place is journalled first, row by row, so that the rollback
// or a recovery puts it back as it was. `word` names the route in the warnings. False
// when a route of ours is still there.
bool remove_node_route(const NodeRouteState& state, platform::RouteTable& table, const PlannedRoute& route, bool ours,
                       std::string_view word) {
  const std::string dest = route.dest.to_string();
  if (ours) {
    auto removed = routes::delete_route(table, dest, route.prefix, gateway_text(route), route.if_index, route.scoped);
    if (!removed) TW_WARN(kTarget, "{} route {}/{} not removed: {}", word, dest, route.prefix, removed.error().report());
    return removed.has_value();
  }
  auto rows = table.list();
  if (!rows) {
    // Without the row as it stands it could not be put back: leave it.
    TW_WARN(kTarget, "{} route {}/{} not removed: {}", word, dest, route.prefix, rows.error().report());
    return true;
  }
  for (const auto& row : *rows) {
    if (!routes::row_matches(route, row)) continue;
    auto removed = routes::remove_found_row(table, *state.journal, row);
    if (!removed) {
      TW_WARN(kTarget, "{} route {}/{} not removed: {}", word, dest, route.prefix, removed.error().report());
      return true;
    }
    if (!*removed) {
      TW_WARN(kTarget, "{} route {}/{} not removed: {}", word, dest, route.prefix, removed->error().report());
    }
  }
  return true;
}

void put_back_vanished(NodeRouteState& state, platform::RouteTable& table, const WatchdogHooks& hooks,
                       std::vector<PlannedRoute> missing, const routes::Egress& current) {
  state.last_repair = hooks.now();
  TW_INFO(kTarget, "{} physical route(s) vanished with the gateway unchanged ({}); putting them back", missing.size(),
          routes::debug_form(current));
  bool changed = false;
  auto added = routes::apply_routes(table, *state.journal, missing);
  if (added) {
    changed = !added->empty();
    state.node_routes.insert(state.node_routes.end(), added->begin(), added->end());
  } else {
    TW_WARN(kTarget, "restoring the node routes failed: {}", added.error().report());
  }
  const auto still = routes::missing_routes(table, missing);
  if (!still.empty()) {
    TW_WARN(kTarget, "{} physical route(s) could not be restored; no longer watching them", still.size());
    std::erase_if(state.watched_routes, [&](const PlannedRoute& r) {
      return std::find(still.begin(), still.end(), r) != still.end();
    });
  }
  if (changed) after_route_change(state, hooks);
}

void rebuild(NodeRouteState& state, platform::RouteTable& table, const WatchdogHooks& hooks) {
  state.last_repair = hooks.now();
  // Routes of ours that could not be deleted stay known as ours, so that no later pass
  // takes them for the user's.
  std::vector<PlannedRoute> kept;
  for (const auto& route : state.watched_routes) {
    const bool ours = holds(state.node_routes, route);
    if (!remove_node_route(state, table, route, ours, "stale") && ours) kept.push_back(route);
  }
  state.node_routes = kept;
  auto added = routes::apply_routes(table, *state.journal, std::vector<PlannedRoute>(state.watched_routes));
  if (!added) {
    TW_WARN(kTarget, "rebuilding the node routes failed: {}", added.error().report());
    return;
  }
  state.node_routes.insert(state.node_routes.end(), added->begin(), added->end());
  after_route_change(state, hooks);
}

void move_routes(NodeRouteState& state, platform::RouteTable& table, const WatchdogHooks& hooks,
                 const routes::Egress& current) {
  TW_INFO(kTarget, "physical network changed ({} → {}); moving the node routes", routes::debug_form(state.egress),
          routes::debug_form(current));
  const std::vector<PlannedRoute> added_before = std::exchange(state.node_routes, {});
  std::vector<PlannedRoute> old = added_before;
  for (const auto& route : state.watched_routes) {
    if (!holds(old, route)) old.push_back(route);
  }
  for (const auto& route : old) {
    const bool ours = holds(added_before, route);
    if (!remove_node_route(state, table, route, ours, "old") && ours) state.node_routes.push_back(route);
  }
  std::vector<PlannedRoute> fresh;
  if (current.if_index != state.tun_index) {
    for (const auto& node : state.node_addrs) {
      fresh.push_back({current.if_index, 32, current.gateway, asio::ip::address(node), false, false});
    }
  }
  auto added = routes::apply_routes(table, *state.journal, fresh);
  if (!added) {
    TW_WARN(kTarget, "moving the node routes failed: {}", added.error().report());
    return;  // egress unchanged: the next pass tries again
  }
  state.node_routes.insert(state.node_routes.end(), added->begin(), added->end());
  const auto missing = routes::missing_routes(table, fresh);
  std::erase_if(fresh, [&](const PlannedRoute& r) { return std::find(missing.begin(), missing.end(), r) != missing.end(); });
  state.watched_routes = std::move(fresh);
  state.egress = current;
  after_route_change(state, hooks);
}

}  // namespace

void RouteWatchdog::check(NodeRouteState& state, platform::RouteTable& table, const WatchdogHooks& hooks) {
  if (state.journal == nullptr) return;
  const auto current = routes::physical_egress(table, state.tun_index);
  if (!current) return;
  if (!state.egress || *state.egress != *current) {
    move_routes(state, table, hooks, *current);
    return;
  }
  auto missing = routes::missing_routes(table, state.watched_routes);
  if (!missing.empty()) {
    put_back_vanished(state, table, hooks, std::move(missing), *current);
    return;
  }
  const auto now = hooks.now();
  if (state.last_repair && now - *state.last_repair < kQuietPeriod) return;
  const auto failing = hooks.unreachable_for ? hooks.unreachable_for() : std::chrono::steady_clock::duration::zero();
  if (failing >= kUnreachableLimit) {
    TW_INFO(kTarget, "node connects keep failing with a local-path error for {}s with all routes present ({}); rebuilding them",
            std::chrono::duration_cast<std::chrono::seconds>(failing).count(), routes::debug_form(*current));
    rebuild(state, table, hooks);
    return;
  }
  const bool path_ok = hooks.probe_path ? hooks.probe_path(current->if_index, state.node_addrs)
                                        : routes::probe_physical_path(current->if_index, state.node_addrs);
  if (path_ok) return;
  TW_INFO(kTarget, "the physical path fails a connect() probe with all routes present ({}); rebuilding them",
          routes::debug_form(*current));
  rebuild(state, table, hooks);
}

namespace routes {

bool probe_physical_path(std::uint32_t if_index, const std::vector<asio::ip::address_v4>& nodes) {
  if (!udp_connect_probe(if_index, asio::ip::make_address_v4("192.0.2.1"), 9)) return false;
  return std::all_of(nodes.begin(), nodes.end(),
                     [&](const asio::ip::address_v4& node) { return udp_connect_probe(if_index, node, 443); });
}

}  // namespace routes
}  // namespace tw_net
