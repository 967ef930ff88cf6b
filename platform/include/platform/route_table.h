#pragma once
// The system's IP route table (IPv4 and IPv6): list, best route, add, delete.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>

#include "tw/result.h"

namespace platform {

struct RouteRow {
  asio::ip::address destination;
  std::uint8_t prefix = 0;
  std::optional<asio::ip::address> gateway;  // absent for an on-link route
  std::optional<std::uint32_t> if_index;
  std::optional<std::uint32_t> metric;
  // The system's own record of the row as listed, so that a row deleted and put back
  // keeps what the five fields above do not say: on Linux the route message's header and
  // attributes in hex (protocol, scope, flags, preferred source, metrics such as the MTU),
  // on Windows the other MIB_IPFORWARD_ROW2 fields as name=value pairs. Empty when unknown.
  std::string native;
  bool operator==(const RouteRow&) const = default;
};

class RouteTable {
 public:
  virtual ~RouteTable() = default;
  // Every IPv4 and IPv6 unicast row of the main table, in the order the system lists them.
  virtual tw::Result<std::vector<RouteRow>> list() = 0;
  // The row the system would use to reach `address`.
  virtual tw::Result<RouteRow> best_route(const asio::ip::address& address) = 0;
  // Adds a route with no metric of its own.
  virtual tw::Status add(const asio::ip::address& destination, std::uint8_t prefix,
                         const std::optional<asio::ip::address>& gateway, std::uint32_t if_index) = 0;
  // Puts a row back as it was listed: its gateway, its interface when it had one, its
  // metric, and what its native record holds. Fails with EEXIST when the system already
  // holds it.
  virtual tw::Status restore(const RouteRow& row) = 0;
  // Deletes the route matching all that is given; of several, the one with the lowest metric.
  virtual tw::Status remove(const asio::ip::address& destination, std::uint8_t prefix,
                            const std::optional<asio::ip::address>& gateway,
                            const std::optional<std::uint32_t>& if_index) = 0;
};

// The address's bytes in network order (4 or 16).
std::vector<unsigned char> address_bytes(const asio::ip::address& address);
// True when `address` lies inside row.destination/row.prefix.
bool route_covers(const RouteRow& row, const asio::ip::address& address);

// The kernel's table of the current network namespace, over rtnetlink.
std::unique_ptr<RouteTable> make_system_route_table();

}  // namespace platform
