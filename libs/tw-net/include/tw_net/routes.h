#pragma once
// The session's use of the route table: the physical egress, another VPN's routes, the
// route plan, journal-first application, missing routes, and route deletion.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

#include "platform/route_table.h"
#include "tw/result.h"

namespace tw_net::journal {
class Journal;
}

namespace tw_net::routes {

struct Egress {
  std::uint32_t if_index = 0;
  std::optional<asio::ip::address> gateway;
  bool operator==(const Egress&) const = default;
};
// "Egress { if_index: 12, gateway: Some(192.168.1.1) }"
std::string debug_form(const Egress& egress);
std::string debug_form(const std::optional<Egress>& egress);

struct PlannedRoute {
  std::uint32_t if_index = 0;
  std::uint8_t prefix = 0;
  std::optional<asio::ip::address> gateway;
  asio::ip::address dest;
  bool required = false;
  bool scoped = false;
  bool operator==(const PlannedRoute&) const = default;
};
// The gateway as the journal and the route table take it: none without one.
std::optional<std::string> gateway_text(const PlannedRoute& route);

// The IPv4 default route with the lowest metric whose interface is not `exclude`.
std::optional<Egress> physical_egress(platform::RouteTable& table, std::optional<std::uint32_t> exclude);
// The system's best route to `address`; a next hop of 0.0.0.0 or :: is no gateway.
std::optional<Egress> egress_to(platform::RouteTable& table, const asio::ip::address& address);
// The interface of a route 0.0.0.0/1 or 128.0.0.0/1 already in the table.
std::optional<std::uint32_t> foreign_split_route(platform::RouteTable& table);

struct NodeEgress {
  asio::ip::address_v4 node;
  std::optional<Egress> egress;
};
std::vector<PlannedRoute> plan_routes(std::uint32_t tunnel_index, const std::vector<NodeEgress>& nodes, bool ipv6,
                                      const std::optional<Egress>& scoped_default);

// True when a row matches the route (never for a scoped route).
bool route_present(const PlannedRoute& route, const std::vector<platform::RouteRow>& rows);

// True when the row counts the route as present (its gateway matters only when the route has one).
bool row_matches(const PlannedRoute& route, const platform::RouteRow& row);
// Whether a listed row can be added back later: it names its interface or a gateway.
bool can_put_back(const platform::RouteRow& row);
// Deletes a row that the session found in the table, after recording in the journal how
// to put it back (gateway, interface and metric). A failed delete takes the entry back
// out again. The outer error is the journal's; the inner status is the delete's.
tw::Result<tw::Status> remove_found_row(platform::RouteTable& table, journal::Journal& journal,
                                        const platform::RouteRow& row);

// Adds the planned routes, each recorded in the journal before it is added; returns the
// routes it added. A stale row in the way of a node host route is recorded so that the
// journal's replay puts it back, then deleted; one that could not be put back is left in
// place and the planned route is added beside it.
tw::Result<std::vector<PlannedRoute>> apply_routes(platform::RouteTable& table, journal::Journal& journal,
                                                   const std::vector<PlannedRoute>& planned);
std::vector<PlannedRoute> missing_routes(platform::RouteTable& table, const std::vector<PlannedRoute>& planned);
// The interface of another VPN that now carries the traffic, if any.
std::optional<std::uint32_t> traffic_interfaces(platform::RouteTable& table, std::uint32_t tunnel_index,
                                                std::optional<std::uint32_t> physical_index);

// Deletes the route named by its journal text. With an interface index, a route that is
// no longer in the table (or one marked scoped) counts as already gone. Logs nothing.
tw::Status delete_route(platform::RouteTable& table, std::string_view destination, std::uint32_t prefix,
                        const std::optional<std::string>& gateway, const std::optional<std::uint32_t>& if_index,
                        bool scoped);

}  // namespace tw_net::routes
