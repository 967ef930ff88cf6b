// The route table over the IP Helper functions (GetIpForwardTable2, GetBestRoute2,
// CreateIpForwardEntry2, DeleteIpForwardEntry2). Rows report the route's own metric, the
// one a row is created with; an on-link row (next hop 0.0.0.0 or ::) has no gateway.
//
// The interface's error numbers are those of the Linux table, which its callers match:
// a row that exists already fails with EEXIST, a row that is not there with ESRCH, a row
// whose interface is gone with ENODEV, an address without a route with ENETUNREACH. The
// texts stay the system's.
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/route_table.h"
#include "route_error.h"
#include "wintun_win32.h"

namespace platform {
namespace {

using asio::ip::address;

using winnet::route_error;

// Port, flow info and scope id stay zero, because the union is cleared first and only family and
// address are written. to_bytes() yields network order, which is what sin_addr and sin6_addr hold,
// so the bytes are copied without swapping.
SOCKADDR_INET to_sockaddr(const address& value) {
  SOCKADDR_INET out{};
  if (value.is_v4()) {
    out.Ipv4.sin_family = AF_INET;
    const auto bytes = value.to_v4().to_bytes();
    std::memcpy(&out.Ipv4.sin_addr, bytes.data(), bytes.size());
  } else {
    out.Ipv6.sin6_family = AF_INET6;
    const auto bytes = value.to_v6().to_bytes();
    std::memcpy(&out.Ipv6.sin6_addr, bytes.data(), bytes.size());
  }
  return out;
}

// The next hop for an on-link row. Its family has to agree with the destination's, hence the flag;
// the cleared union already holds the all-zero address.
SOCKADDR_INET unspecified(bool v4) {
  SOCKADDR_INET out{};
  out.si_family = v4 ? AF_INET : AF_INET6;
  return out;
}

// Empty for a family other than IPv4 or IPv6. to_row passes that on, so list() and remove() skip
// such a row and best_route() reports it as not found.
std::optional<address> from_sockaddr(const SOCKADDR_INET& value) {
  if (value.si_family == AF_INET) {
    asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &value.Ipv4.sin_addr, 4);
    return address(asio::ip::address_v4(bytes));
  }
  if (value.si_family == AF_INET6) {
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &value.Ipv6.sin6_addr, 16);
    return address(asio::ip::address_v6(bytes));
  }
  return std::nullopt;
}

// The row's fields beyond destination, gateway, interface and metric, in the order read back.
std::string native_record(const MIB_IPFORWARD_ROW2& system) {
  // apply_native looks these names up, so a name changed here has to change there too. A row with
  // protocol 3 and site prefix 0 begins "protocol=3;site_prefix=0;valid=".
  return "protocol=" + std::to_string(static_cast<unsigned long>(system.Protocol)) +
         ";site_prefix=" + std::to_string(system.SitePrefixLength) + ";valid=" + std::to_string(system.ValidLifetime) +
         ";preferred=" + std::to_string(system.PreferredLifetime) + ";loopback=" + std::to_string(system.Loopback) +
         ";autoconf=" + std::to_string(system.AutoconfigureAddress) + ";publish=" + std::to_string(system.Publish) +
         ";immortal=" + std::to_string(system.Immortal);
}

// Sets the fields a record names on a row to be created; false when it does not parse.
bool apply_native(MIB_IPFORWARD_ROW2& row, const std::string& native) {
  std::size_t at = 0;
  while (at < native.size()) {
    // For the last pair find returns npos, which min turns into the end of the string; at then
    // becomes size + 1 and the loop ends. In "loopback=0;immortal=1" the pairs end at 10 and 21.
    const std::size_t end = std::min(native.find(';', at), native.size());
    const std::string pair = native.substr(at, end - at);
    at = end + 1;
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos) return false;
    const std::string name = pair.substr(0, equals);
    unsigned long value = 0;
    const char* first = pair.data() + equals + 1;
    const char* last = pair.data() + pair.size();
    const auto [stop, error] = std::from_chars(first, last, value);
    // Everything after '=' must be one decimal number: "valid=", "valid=12x" and a value too large
    // for unsigned long are refused. Earlier pairs are already written to row by then, so after a
    // false result the row may be half changed.
    if (error != std::errc() || stop != last || first == last) return false;
    // A name that matches none of these branches is ignored and does not fail the record.
    if (name == "protocol") row.Protocol = static_cast<NL_ROUTE_PROTOCOL>(value);
    else if (name == "site_prefix") row.SitePrefixLength = static_cast<UCHAR>(value);
    else if (name == "valid") row.ValidLifetime = value;
    else if (name == "preferred") row.PreferredLifetime = value;
    else if (name == "loopback") row.Loopback = value != 0;
    else if (name == "autoconf") row.AutoconfigureAddress = value != 0;
    else if (name == "publish") row.Publish = value != 0;
    else if (name == "immortal") row.Immortal = value != 0;
  }
  return true;
}

std::optional<RouteRow> to_row(const MIB_IPFORWARD_ROW2& system) {
  auto destination = from_sockaddr(system.DestinationPrefix.Prefix);
  if (!destination) return std::nullopt;
  RouteRow row;
  row.destination = *destination;
  row.prefix = system.DestinationPrefix.PrefixLength;
  // An unspecified next hop leaves gateway empty, which is how the rest of the class recognises an
  // on-link row; create() turns an empty gateway back into the unspecified address.
  if (auto hop = from_sockaddr(system.NextHop); hop && !hop->is_unspecified()) row.gateway = *hop;
  row.if_index = system.InterfaceIndex;
  row.metric = system.Metric;
  row.native = native_record(system);
  return row;
}

// Multicast and the limited broadcast are not unicast routes.
bool unicast(const RouteRow& row) {
  if (row.destination.is_multicast()) return false;
  if (row.destination.is_v4() && row.destination.to_v4() == asio::ip::address_v4::broadcast() && row.prefix == 32) {
    return false;
  }
  return true;
}

// Owns the system's allocation. Pointers into rows->Table are valid only while this object lives,
// and a failed read leaves rows null with nothing to free.
struct Table {
  MIB_IPFORWARD_TABLE2* rows = nullptr;
  ~Table() {
    if (rows != nullptr) ::FreeMibTable(rows);
  }
};

// AF_UNSPEC brings IPv4 and IPv6 rows in one table. Pass a fresh Table: a pointer it already held
// would be overwritten without being freed.
tw::Status read_table(Table& table) {
  const DWORD rc = ::GetIpForwardTable2(AF_UNSPEC, &table.rows);
  if (rc != NO_ERROR) return tw::fail(route_error(rc).context("list routes"));
  return {};
}

std::string text(const address& destination, std::uint8_t prefix) {
  return destination.to_string() + "/" + std::to_string(prefix);
}

// Holds no state: each operation asks the system again, so a row seen by list() may be gone by the
// time remove() looks for it.
class IpHelperRouteTable final : public RouteTable {
 public:
  tw::Result<std::vector<RouteRow>> list() override {
    Table table;
    TW_TRY(read_table(table));
    std::vector<RouteRow> rows;
    for (ULONG i = 0; i < table.rows->NumEntries; ++i) {
      if (auto row = to_row(table.rows->Table[i]); row && unicast(*row)) rows.push_back(*row);
    }
    return rows;
  }

  tw::Result<RouteRow> best_route(const address& target) override {
    const SOCKADDR_INET destination = to_sockaddr(target);
    MIB_IPFORWARD_ROW2 best{};
    SOCKADDR_INET source{};
    // The null LUID, index 0 and null source leave the choice of interface and source address to
    // the system. The call has to have somewhere to write the source, but only the row is used.
    const DWORD rc = ::GetBestRoute2(nullptr, 0, nullptr, &destination, 0, &best, &source);
    if (rc != NO_ERROR) return tw::fail(route_error(rc).context("best route to " + target.to_string()));
    auto row = to_row(best);
    if (!row) return tw::fail(route_error(ERROR_NOT_FOUND).context("best route to " + target.to_string()));
    return *row;
  }

  tw::Status add(const address& destination, std::uint8_t prefix, const std::optional<address>& gateway,
                 std::uint32_t if_index) override {
    // Metric 0 and no native record: the new row keeps the lifetimes that InitializeIpForwardEntry
    // sets and the protocol that create() assigns.
    return create(destination, prefix, gateway, if_index, 0, "add route " + text(destination, prefix));
  }

  tw::Status restore(const RouteRow& row) override {
    const std::string context = "add route " + text(row.destination, row.prefix);
    std::uint32_t index = 0;
    // A recorded interface wins over the gateway lookup. With neither, as for an on-link row saved
    // without its index, nothing tells where the row belongs and the restore is refused.
    if (row.if_index) {
      index = *row.if_index;
    } else if (row.gateway) {
      // Without an interface the one that reaches the gateway carries the row.
      auto via = best_route(*row.gateway);
      // The lookup's own error is dropped, so callers see ENETUNREACH under the "add route"
      // context whatever made it fail.
      if (!via || !via->if_index) return tw::fail(route_error(ERROR_NETWORK_UNREACHABLE).context(context));
      index = *via->if_index;
    } else {
      return tw::fail(route_error(ERROR_INVALID_PARAMETER).context(context));
    }
    return create(row.destination, row.prefix, row.gateway, index, row.metric.value_or(0), context, row.native);
  }

  // An absent gateway or if_index matches any value, so it widens the search instead of asking for
  // an on-link row. At most one row is deleted per call, even when several match.
  tw::Status remove(const address& destination, std::uint8_t prefix, const std::optional<address>& gateway,
                    const std::optional<std::uint32_t>& if_index) override {
    const std::string context = "remove route " + text(destination, prefix);
    Table table;
    if (auto read = read_table(table); !read) return tw::fail(std::move(read).error().context(context));
    const MIB_IPFORWARD_ROW2* match = nullptr;
    for (ULONG i = 0; i < table.rows->NumEntries; ++i) {
      const MIB_IPFORWARD_ROW2& system = table.rows->Table[i];
      auto row = to_row(system);
      if (!row || row->destination != destination || row->prefix != prefix) continue;
      if (gateway && row->gateway != gateway) continue;
      if (if_index && row->if_index != if_index) continue;
      // The lowest metric wins and a tie keeps the earlier row: of matches with metrics 25, 5 and
      // 5, the second is deleted.
      if (match == nullptr || system.Metric < match->Metric) match = &system;
    }
    if (match == nullptr) return tw::fail(route_error(ERROR_NOT_FOUND).context(context));
    // match points into table, which must therefore outlive both this call and the InterfaceIndex
    // read below.
    const DWORD rc = ::DeleteIpForwardEntry2(match);
    if (rc != NO_ERROR) return tw::fail(winnet::delete_error(rc, match->InterfaceIndex).context(context));
    return {};
  }

 private:
  static tw::Status create(const address& destination, std::uint8_t prefix, const std::optional<address>& gateway,
                           std::uint32_t if_index, std::uint32_t metric, const std::string& context,
                           const std::string& native = {}) {
    // Uninitialised until InitializeIpForwardEntry fills it, so that call has to come before any
    // field is set.
    MIB_IPFORWARD_ROW2 row;
    ::InitializeIpForwardEntry(&row);
    row.InterfaceIndex = if_index;
    row.DestinationPrefix.Prefix = to_sockaddr(destination);
    row.DestinationPrefix.PrefixLength = prefix;
    row.NextHop = gateway ? to_sockaddr(*gateway) : unspecified(destination.is_v4());
    row.Metric = metric;
    row.Protocol = static_cast<NL_ROUTE_PROTOCOL>(MIB_IPPROTO_NETMGMT);
    // A route put back keeps its owner's protocol and lifetimes; a record that does not
    // parse leaves the defaults.
    if (!native.empty()) {
      // Parsing works on a copy, so a record that fails halfway cannot leave some of its fields on
      // the row that is created. The record is applied last because its protocol replaces the one
      // set above.
      MIB_IPFORWARD_ROW2 with_native = row;
      if (apply_native(with_native, native)) row = with_native;
    }
    const DWORD rc = ::CreateIpForwardEntry2(&row);
    if (rc != NO_ERROR) return tw::fail(route_error(rc).context(context));
    return {};
  }
};

}  // namespace

std::unique_ptr<RouteTable> make_system_route_table() { return std::make_unique<IpHelperRouteTable>(); }

}  // namespace platform
