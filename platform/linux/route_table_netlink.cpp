// The route table over rtnetlink (libmnl). Each operation opens its own socket, so the
// table can be used from any thread without a lock.
#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/route_table.h"
#include "tw/hex.h"
#include "netlink_socket.h"

namespace platform {
namespace {

using asio::ip::address;
using linux_netlink::NetlinkSocket;

nlmsghdr* start_request(std::vector<char>& buffer, std::uint16_t type, std::uint16_t flags, rtmsg** rtm) {
  buffer.assign(MNL_SOCKET_BUFFER_SIZE, 0);
  nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
  header->nlmsg_type = type;
  header->nlmsg_flags = flags;
  header->nlmsg_seq = static_cast<std::uint32_t>(time(nullptr));
  *rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
  return header;
}

void put_address(nlmsghdr* header, std::uint16_t type, const address& value) {
  if (value.is_v4()) {
    const auto bytes = value.to_v4().to_bytes();
    mnl_attr_put(header, type, bytes.size(), bytes.data());
  } else {
    const auto bytes = value.to_v6().to_bytes();
    mnl_attr_put(header, type, bytes.size(), bytes.data());
  }
}

std::optional<address> read_address(const nlattr* attr, int family) {
  const void* payload = mnl_attr_get_payload(attr);
  const auto length = mnl_attr_get_payload_len(attr);
  if (family == AF_INET && length == 4) {
    asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), payload, 4);
    return address(asio::ip::address_v4(bytes));
  }
  if (family == AF_INET6 && length == 16) {
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), payload, 16);
    return address(asio::ip::address_v6(bytes));
  }
  return std::nullopt;
}

std::optional<std::vector<unsigned char>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<unsigned char> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return out;
}

// Attributes the row's own fields carry, or that only the kernel reports (counters).
bool carried_by_fields(std::uint16_t type) {
  return type == RTA_DST || type == RTA_GATEWAY || type == RTA_OIF || type == RTA_PRIORITY || type == RTA_TABLE ||
         type == RTA_CACHEINFO;
}

// The route message as listed, without the attributes the fields carry: its header and
// every other attribute, in order.
std::string native_record(const nlmsghdr* header) {
  std::string bytes(static_cast<const char*>(mnl_nlmsg_get_payload(header)), sizeof(rtmsg));
  const auto* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(header));
  for (auto* attr = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(header, sizeof(rtmsg)));
       mnl_attr_ok(attr, static_cast<int>(tail - reinterpret_cast<const char*>(attr))); attr = mnl_attr_next(attr)) {
    if (carried_by_fields(mnl_attr_get_type(attr))) continue;
    bytes.append(reinterpret_cast<const char*>(attr), MNL_ALIGN(attr->nla_len));
  }
  return tw::hex::encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Puts the native record's header fields and attributes into a new-route request whose
// destination, gateway, interface and metric come from the row. A record that does not
// parse, or is of another family, is not used.
bool apply_native(nlmsghdr* header, rtmsg* rtm, const std::string& native) {
  const auto bytes = from_hex(native);
  // A record larger than a route message could be is not one.
  if (!bytes || bytes->size() < sizeof(rtmsg) || bytes->size() > 2048) return false;
  rtmsg listed{};
  std::memcpy(&listed, bytes->data(), sizeof listed);
  if (listed.rtm_family != rtm->rtm_family || listed.rtm_dst_len != rtm->rtm_dst_len || listed.rtm_type != RTN_UNICAST)
    return false;
  rtm->rtm_protocol = listed.rtm_protocol;
  rtm->rtm_scope = listed.rtm_scope;
  rtm->rtm_tos = listed.rtm_tos;
  // Of the flags only onlink is a request; the others (dead, linkdown) are the kernel's word.
  rtm->rtm_flags = listed.rtm_flags & RTNH_F_ONLINK;
  const unsigned char* at = bytes->data() + sizeof(rtmsg);
  std::size_t left = bytes->size() - sizeof(rtmsg);
  while (left >= sizeof(nlattr)) {
    const auto* attr = reinterpret_cast<const nlattr*>(at);
    if (attr->nla_len < sizeof(nlattr) || attr->nla_len > left) return false;
    const std::uint16_t type = mnl_attr_get_type(attr);
    if (!carried_by_fields(type)) {
      const bool nested = (attr->nla_type & NLA_F_NESTED) != 0;
      mnl_attr_put(header, static_cast<std::uint16_t>(type | (nested ? NLA_F_NESTED : 0)),
                   attr->nla_len - sizeof(nlattr), at + sizeof(nlattr));
    }
    const std::size_t step = std::min<std::size_t>(MNL_ALIGN(attr->nla_len), left);
    at += step;
    left -= step;
  }
  return left == 0;
}

struct Collected {
  std::vector<RouteRow> rows;
  bool main_table_only = true;
};

int collect_route(const nlmsghdr* header, void* data) {
  auto* collected = static_cast<Collected*>(data);
  const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(header));
  if (rtm->rtm_family != AF_INET && rtm->rtm_family != AF_INET6) return MNL_CB_OK;
  // Listing skips cached clones; the answer to a single lookup is one.
  if (collected->main_table_only && (rtm->rtm_flags & RTM_F_CLONED)) return MNL_CB_OK;
  std::uint32_t table = rtm->rtm_table;
  RouteRow row;
  row.prefix = rtm->rtm_dst_len;
  row.destination = rtm->rtm_family == AF_INET ? address(asio::ip::address_v4::any())
                                               : address(asio::ip::address_v6::any());
  // The C macro assigns void*; walk the attributes by hand in C++.
  const auto* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(header));
  for (auto* attr = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(header, sizeof(rtmsg)));
       mnl_attr_ok(attr, static_cast<int>(tail - reinterpret_cast<const char*>(attr))); attr = mnl_attr_next(attr)) {
    switch (mnl_attr_get_type(attr)) {
      case RTA_TABLE:
        table = mnl_attr_get_u32(attr);
        break;
      case RTA_DST:
        if (auto value = read_address(attr, rtm->rtm_family)) row.destination = *value;
        break;
      case RTA_GATEWAY:
        row.gateway = read_address(attr, rtm->rtm_family);
        break;
      case RTA_OIF:
        row.if_index = mnl_attr_get_u32(attr);
        break;
      case RTA_PRIORITY:
        row.metric = mnl_attr_get_u32(attr);
        break;
      default:
        break;
    }
  }
  if (collected->main_table_only && (table != RT_TABLE_MAIN || rtm->rtm_type != RTN_UNICAST)) return MNL_CB_OK;
  if (collected->main_table_only) row.native = native_record(header);
  collected->rows.push_back(row);
  return MNL_CB_OK;
}

class NetlinkRouteTable final : public RouteTable {
 public:
  tw::Result<std::vector<RouteRow>> list() override {
    Collected collected;
    for (int family : {AF_INET, AF_INET6}) {
      auto socket = NetlinkSocket::open();
      if (!socket) return tw::fail(std::move(socket).error().context("list routes"));
      std::vector<char> buffer;
      rtmsg* rtm = nullptr;
      nlmsghdr* header = start_request(buffer, RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, &rtm);
      rtm->rtm_family = static_cast<unsigned char>(family);
      if (auto status = socket->transact(header, collect_route, &collected); !status) {
        return tw::fail(std::move(status).error().context("list routes"));
      }
    }
    return collected.rows;
  }

  tw::Result<RouteRow> best_route(const address& target) override {
    const std::string context = "best route to " + target.to_string();
    auto socket = NetlinkSocket::open();
    if (!socket) return tw::fail(std::move(socket).error().context(context));
    std::vector<char> buffer;
    rtmsg* rtm = nullptr;
    nlmsghdr* header = start_request(buffer, RTM_GETROUTE, NLM_F_REQUEST | NLM_F_ACK, &rtm);
    rtm->rtm_family = target.is_v4() ? AF_INET : AF_INET6;
    rtm->rtm_dst_len = target.is_v4() ? 32 : 128;
    put_address(header, RTA_DST, target);
    Collected answer;
    answer.main_table_only = false;
    if (auto status = socket->transact(header, collect_route, &answer); !status) {
      return tw::fail(std::move(status).error().context(context));
    }
    if (answer.rows.empty()) return tw::fail(tw::Error::from_os(ENETUNREACH).context(context));
    RouteRow best = answer.rows.front();
    // The kernel answers for the single address; the row it used carries the real prefix.
    if (auto rows = list()) {
      const RouteRow* match = nullptr;
      for (const auto& row : *rows) {
        if (row.if_index != best.if_index || row.gateway != best.gateway) continue;
        if (!route_covers(row, target)) continue;
        if (match == nullptr || row.prefix > match->prefix) match = &row;
      }
      if (match != nullptr) return *match;
    }
    best.destination = target;
    return best;
  }

  tw::Status add(const address& destination, std::uint8_t prefix, const std::optional<address>& gateway,
                 std::uint32_t if_index) override {
    std::vector<char> buffer;
    rtmsg* rtm = nullptr;
    nlmsghdr* header =
        start_request(buffer, RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, &rtm);
    rtm->rtm_family = destination.is_v4() ? AF_INET : AF_INET6;
    rtm->rtm_dst_len = prefix;
    rtm->rtm_table = RT_TABLE_MAIN;
    rtm->rtm_protocol = RTPROT_STATIC;
    rtm->rtm_scope = gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    rtm->rtm_type = RTN_UNICAST;
    put_address(header, RTA_DST, destination);
    if (gateway) put_address(header, RTA_GATEWAY, *gateway);
    mnl_attr_put_u32(header, RTA_OIF, if_index);
    return run(header, "add route " + destination.to_string() + "/" + std::to_string(prefix));
  }

  tw::Status restore(const RouteRow& row) override {
    std::vector<char> buffer;
    rtmsg* rtm = nullptr;
    nlmsghdr* header =
        start_request(buffer, RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, &rtm);
    rtm->rtm_family = row.destination.is_v4() ? AF_INET : AF_INET6;
    rtm->rtm_dst_len = row.prefix;
    rtm->rtm_table = RT_TABLE_MAIN;
    rtm->rtm_protocol = RTPROT_STATIC;
    rtm->rtm_scope = row.gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    rtm->rtm_type = RTN_UNICAST;
    put_address(header, RTA_DST, row.destination);
    if (row.gateway) put_address(header, RTA_GATEWAY, *row.gateway);
    // Without an interface the kernel finds it from the gateway.
    if (row.if_index) mnl_attr_put_u32(header, RTA_OIF, *row.if_index);
    if (row.metric) mnl_attr_put_u32(header, RTA_PRIORITY, *row.metric);
    const std::string context = "add route " + row.destination.to_string() + "/" + std::to_string(row.prefix);
    if (!row.native.empty()) {
      // The route as its owner made it (a DHCP client's, with its source and MTU). When
      // the record cannot be used, or the kernel refuses it now (its source address is
      // gone), the plain form above still puts the route back.
      std::vector<char> plain = buffer;
      if (apply_native(header, rtm, row.native)) {
        auto added = run(header, context);
        if (added || added.error().os_code() == EEXIST) return added;
      }
      header = reinterpret_cast<nlmsghdr*>(plain.data());
      return run(header, context);
    }
    return run(header, context);
  }

  tw::Status remove(const address& destination, std::uint8_t prefix, const std::optional<address>& gateway,
                    const std::optional<std::uint32_t>& if_index) override {
    std::vector<char> buffer;
    rtmsg* rtm = nullptr;
    nlmsghdr* header = start_request(buffer, RTM_DELROUTE, NLM_F_REQUEST | NLM_F_ACK, &rtm);
    rtm->rtm_family = destination.is_v4() ? AF_INET : AF_INET6;
    rtm->rtm_dst_len = prefix;
    rtm->rtm_table = RT_TABLE_MAIN;
    rtm->rtm_scope = RT_SCOPE_NOWHERE;  // match any scope
    put_address(header, RTA_DST, destination);
    if (gateway) put_address(header, RTA_GATEWAY, *gateway);
    if (if_index) mnl_attr_put_u32(header, RTA_OIF, *if_index);
    return run(header, "remove route " + destination.to_string() + "/" + std::to_string(prefix));
  }

 private:
  static int ignore_answer(const nlmsghdr*, void*) { return MNL_CB_OK; }

  tw::Status run(nlmsghdr* header, const std::string& context) {
    auto socket = NetlinkSocket::open();
    if (!socket) return tw::fail(std::move(socket).error().context(context));
    if (auto status = socket->transact(header, ignore_answer, nullptr); !status) {
      return tw::fail(std::move(status).error().context(context));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<RouteTable> make_system_route_table() { return std::make_unique<NetlinkRouteTable>(); }

}  // namespace platform
