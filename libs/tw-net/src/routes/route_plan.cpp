/*
 * Plans the routes that send traffic into the tunnel, applies them and later finds out which have
 * gone. plan_routes only builds a list; apply_routes compares it with the route table and records
 * every change in the journal before making it, so that a crash at any point leaves the means to
 * undo it. The egress functions answer where traffic would leave, and their results feed the plan.
 * The table can change at any time through other programs, so rows are matched by value and not
 * remembered.
 */
#include <algorithm>

#include <fmt/format.h>

#include "tw/log.h"
#include "tw_net/journal/journal.h"
#include "tw_net/routes.h"

namespace tw_net::routes {
namespace {

constexpr const char* kTarget = "tw_net::routes";

template <class T>
std::string optional_form(const std::optional<T>& value) {
  if (!value) return "None";
  if constexpr (std::is_same_v<T, asio::ip::address>) return "Some(" + value->to_string() + ")";
  else return "Some(" + std::to_string(*value) + ")";
}

bool is_unspecified(const asio::ip::address& a) { return a.is_unspecified(); }

}  // namespace

// An empty result is stored in the journal as a route without a gateway.
std::optional<std::string> gateway_text(const PlannedRoute& route) {
  if (!route.gateway) return std::nullopt;
  return route.gateway->to_string();
}

std::string debug_form(const Egress& egress) {
  return fmt::format("Egress {{ if_index: {}, gateway: {} }}", egress.if_index, optional_form(egress.gateway));
}

std::string debug_form(const std::optional<Egress>& egress) {
  return egress ? "Some(" + debug_form(*egress) + ")" : "None";
}

// Looks only at IPv4 default routes that name an interface. A missing metric counts as 0 and so
// beats any positive one; with metrics 25, 10 and 10 the first 10 wins. An unreadable table gives
// the same empty result as one with no default route.
std::optional<Egress> physical_egress(platform::RouteTable& table, std::optional<std::uint32_t> exclude) {
  auto rows = table.list();
  if (!rows) return std::nullopt;
  const platform::RouteRow* best = nullptr;
  for (const auto& row : *rows) {
    if (!row.destination.is_v4() || row.prefix != 0 || !row.if_index) continue;
    if (exclude && *row.if_index == *exclude) continue;
    // Lowest metric first; equal metrics keep the table's order.
    if (best == nullptr || row.metric.value_or(0) < best->metric.value_or(0)) best = &row;
  }
  if (best == nullptr) return std::nullopt;
  return Egress{*best->if_index, best->gateway};
}

std::optional<Egress> egress_to(platform::RouteTable& table, const asio::ip::address& address) {
  auto best = table.best_route(address);
  if (!best || !best->if_index) return std::nullopt;
  std::optional<asio::ip::address> gateway = best->gateway;
  // An all-zero gateway means the destination is directly on the link, so it is dropped and not
  // passed on as a next hop.
  if (gateway && is_unspecified(*gateway)) gateway.reset();
  return Egress{*best->if_index, gateway};
}

// Looks for the same two IPv4 halves that plan_routes creates and does not tell whose they are. It
// has to run before our own routes are added, or it finds those.
std::optional<std::uint32_t> foreign_split_route(platform::RouteTable& table) {
  auto rows = table.list();
  if (!rows) return std::nullopt;
  const auto low = asio::ip::make_address("0.0.0.0");
  const auto high = asio::ip::make_address("128.0.0.0");
  for (const auto& row : *rows) {
    if (row.prefix == 1 && (row.destination == low || row.destination == high)) return row.if_index;
  }
  return std::nullopt;
}

// Order matters, as apply_routes works from front to back: the ways out past the tunnel come
// before the routes that pull traffic into it. With a scoped default, one node outside the tunnel
// and ipv6 set, the plan has 1 + 1 + 2 + 2 = 6 routes.
std::vector<PlannedRoute> plan_routes(std::uint32_t tunnel_index, const std::vector<NodeEgress>& nodes, bool ipv6,
                                      const std::optional<Egress>& scoped_default) {
  std::vector<PlannedRoute> plan;
  if (scoped_default && scoped_default->if_index != tunnel_index) {
    plan.push_back({scoped_default->if_index, 0, scoped_default->gateway, asio::ip::make_address("0.0.0.0"), false,
                    true});
  }
  for (const auto& node : nodes) {
    // A node without a known egress gets no route of its own. Neither does one whose egress is the
    // tunnel, since pinning it there would send the tunnel's own traffic into itself.
    if (!node.egress || node.egress->if_index == tunnel_index) continue;
    plan.push_back({node.egress->if_index, 32, node.egress->gateway, asio::ip::address(node.node), false, false});
  }
  // Two /1 routes cover all of IPv4 and are more specific than a /0, so they win while the
  // existing default route stays untouched. These two are required; the IPv6 pair below may fail
  // without stopping the session.
  plan.push_back({tunnel_index, 1, std::nullopt, asio::ip::make_address("0.0.0.0"), true, false});
  plan.push_back({tunnel_index, 1, std::nullopt, asio::ip::make_address("128.0.0.0"), true, false});
  if (ipv6) {
    plan.push_back({tunnel_index, 1, std::nullopt, asio::ip::make_address("::"), false, false});
    plan.push_back({tunnel_index, 1, std::nullopt, asio::ip::make_address("8000::"), false, false});
  }
  return plan;
}

// A planned route without a gateway matches a row with any gateway. The metric is not compared.
bool row_matches(const PlannedRoute& route, const platform::RouteRow& row) {
  return row.destination == route.dest && row.prefix == route.prefix && row.if_index == route.if_index &&
         (!route.gateway || row.gateway == route.gateway);
}

// A scoped route never counts as present, because a listed row does not show whether it is scoped.
// So apply_routes always tries to add it, and missing_routes always lists it.
bool route_present(const PlannedRoute& route, const std::vector<platform::RouteRow>& rows) {
  if (route.scoped) return false;
  return std::any_of(rows.begin(), rows.end(), [&](const platform::RouteRow& row) { return row_matches(route, row); });
}

// Mirrors the check in restore_route, which refuses an entry that has neither.
bool can_put_back(const platform::RouteRow& row) { return row.if_index.has_value() || row.gateway.has_value(); }

// The two result layers mean different things. The outer one fails when the journal could not be
// saved, and the caller must stop; the inner one is the removal itself, whose failure the caller
// may log and pass over.
tw::Result<tw::Status> remove_found_row(platform::RouteTable& table, journal::Journal& journal,
                                        const platform::RouteRow& row) {
  auto recorded = journal.record(journal::Undo::RouteRestore{
      row.destination.to_string(), row.prefix, row.gateway ? std::optional(row.gateway->to_string()) : std::nullopt,
      row.if_index, row.metric, row.native.empty() ? std::nullopt : std::optional(row.native)});
  if (!recorded) return tw::fail(std::move(recorded).error());
  auto removed = table.remove(row.destination, row.prefix, row.gateway, row.if_index);
  if (!removed) {
    // The row is still in the table, so there is nothing to put back later.
    if (auto forgot = journal.forget_last(); !forgot) return tw::fail(std::move(forgot).error());
  }
  return removed;
}

// Returns only the routes added here, not those already present. When it fails midway, earlier
// changes stay in place and in the journal, and rolling them back is left to the caller.
tw::Result<std::vector<PlannedRoute>> apply_routes(platform::RouteTable& table, journal::Journal& journal,
                                                   const std::vector<PlannedRoute>& planned) {
  // Taken once, before any change. If the table cannot be read it is empty, so no route counts as
  // present and none as stale.
  const std::vector<platform::RouteRow> snapshot = table.list().value_or(std::vector<platform::RouteRow>{});
  std::vector<PlannedRoute> added;
  for (const PlannedRoute& route : planned) {
    const std::string dest = route.dest.to_string();
    if (route_present(route, snapshot)) {
      TW_INFO(kTarget, "route {}/{} already present, not touching it", dest, route.prefix);
      continue;
    }
    // Only host routes to IPv4 nodes are replaced. Wider routes from elsewhere are left alone.
    if (!route.scoped && route.prefix == 32 && route.dest.is_v4() && !snapshot.empty()) {
      for (const auto& row : snapshot) {
        if (row.destination != route.dest || row.prefix != route.prefix) continue;
        // A row is stale when it leads elsewhere than planned: for a plan on if#5, a row on if#3
        // or one without an interface. The gateway counts only if the plan names one.
        const bool stale = !row.if_index || *row.if_index != route.if_index ||
                           (route.gateway && (!row.gateway || *row.gateway != *route.gateway));
        if (!stale) continue;
        if (!can_put_back(row)) {
          // Deleting it would lose it for good: ours goes beside it.
          TW_INFO(kTarget, "stale route {}/{} (if#None gw None) cannot be put back later; adding ours beside it", dest,
                  route.prefix);
          continue;
        }
        TW_INFO(kTarget, "replacing stale route {}/{} (if#{} gw {}) with if#{} gw {}", dest, route.prefix,
                optional_form(row.if_index), optional_form(row.gateway), route.if_index, optional_form(route.gateway));
        // The row was there before us: the journal learns how to put it back before it goes.
        auto removed = remove_found_row(table, journal, row);
        if (!removed) return tw::fail(std::move(removed).error());
        if (!*removed) {
          TW_WARN(kTarget, "stale route {}/{} not removed: {}", dest, route.prefix, removed->error().report());
        }
      }
    }
    // Recorded before the add: undoing a route that was never added is harmless, while an added
    // route without a record would outlive a crash.
    auto recorded = journal.record(journal::Undo::Route{dest, route.prefix, gateway_text(route), route.if_index,
                                                        route.scoped});
    if (!recorded) return tw::fail(std::move(recorded).error());
    auto result = table.add(route.dest, route.prefix, route.gateway, route.if_index);
    if (!result) {
      // Without this, a rollback could delete an equal route that someone else owns.
      if (auto forgot = journal.forget_last(); !forgot) return tw::fail(std::move(forgot).error());
      if (route.required) {
        return tw::fail(std::move(result).error().context(fmt::format("add route {}/{}", dest, route.prefix)));
      }
      TW_WARN(kTarget, "route {}/{} not added: {} (continuing)", dest, route.prefix, result.error().report());
      continue;
    }
    TW_DEBUG(kTarget, "route add {}/{} if#{} gw {}", dest, route.prefix, route.if_index, optional_form(route.gateway));
    added.push_back(route);
  }
  return added;
}

// An unreadable table is reported as nothing missing, so a passing read error does not make every
// route look lost.
std::vector<PlannedRoute> missing_routes(platform::RouteTable& table, const std::vector<PlannedRoute>& planned) {
  if (planned.empty()) return {};
  auto rows = table.list();
  if (!rows) return {};
  std::vector<PlannedRoute> missing;
  for (const auto& route : planned) {
    if (!route_present(route, *rows)) missing.push_back(route);
  }
  return missing;
}

// Asks the table where sample public addresses would go and returns the first interface that is
// neither the tunnel nor the physical one. With tunnel 7 and physical 3, answers of 7, 3 and 9
// give 9, and the fourth address is not tried. Without a physical index, anything but the tunnel
// is returned.
std::optional<std::uint32_t> traffic_interfaces(platform::RouteTable& table, std::uint32_t tunnel_index,
                                                std::optional<std::uint32_t> physical_index) {
  for (const char* probe : {"1.1.1.1", "8.8.8.8", "77.88.8.8", "151.101.1.1"}) {
    auto egress = egress_to(table, asio::ip::make_address(probe));
    if (!egress) continue;
    if (egress->if_index == tunnel_index) continue;
    if (physical_index && egress->if_index == *physical_index) continue;
    return egress->if_index;
  }
  return std::nullopt;
}

}  // namespace tw_net::routes
