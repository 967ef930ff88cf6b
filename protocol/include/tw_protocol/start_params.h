#pragma once
// What the privileged side needs to bring a tunnel up: the node, the VLESS user id, the TLS
// and REALITY settings, the fingerprint and flow, the routing lists, the adapter's DNS
// servers and MTU, and an optional probe target. Written only inside a start command.
//
// uuid, public_key and short_id are account secrets: validation texts never quote them,
// and the debug form (fmt "{}") shows them as <redacted>.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tw/json/json.h"
#include "tw/result.h"

namespace tw_protocol {

struct ProbeSpec {
  std::string host;
  std::uint16_t port = 0;
  std::string path;

  bool operator==(const ProbeSpec&) const = default;
};

struct RoutingSpec {
  std::vector<std::string> direct_suffixes;
  std::vector<std::string> direct_exact;
  std::vector<std::string> direct_cidrs;
  std::vector<std::string> direct_geoip;
  std::vector<std::string> always_direct;
  bool adblock = false;
  bool quic_guard = false;

  // One whole text holding one object; every error carries its position.
  static tw::json::Result<RoutingSpec> from_json(std::string_view text);
  RoutingSpec clone() const { return *this; }

  bool operator==(const RoutingSpec&) const = default;
};

struct StartParams {
  std::string server;
  std::uint16_t port = 443;
  std::string uuid;
  std::string sni;
  std::string public_key;
  std::string short_id;
  std::string fingerprint = "chrome";
  std::string flow = "xtls-rprx-vision";
  RoutingSpec routing;
  std::vector<std::string> dns{"1.1.1.1", "1.0.0.1"};
  std::uint16_t mtu = 1400;
  std::optional<ProbeSpec> probe;

  // One whole text holding one object (the self-test's file); every error carries its
  // position, and undeclared members are skipped however deep they nest.
  static tw::json::Result<StartParams> from_json(std::string_view text);
  // The checks in order; the first failure's text, never the value it refused.
  tw::Status validate() const;
  StartParams clone() const { return *this; }

  bool operator==(const StartParams&) const = default;
};

// Kinds of the validation errors, so callers can tell them from other failures.
enum class errc { invalid_start_params = 1 };
const std::error_category& error_category();
inline std::error_code make_error_code(errc e) { return {static_cast<int>(e), error_category()}; }

inline auto json_record(tw::json::tag<ProbeSpec>) {
  using tw::json::field;
  return tw::json::record<ProbeSpec>("ProbeSpec", field("host", &ProbeSpec::host).required(),
                                     field("port", &ProbeSpec::port).required(),
                                     field("path", &ProbeSpec::path).required());
}

inline auto json_record(tw::json::tag<RoutingSpec>) {
  using tw::json::field;
  return tw::json::record<RoutingSpec>(
      "RoutingSpec", field("direct_suffixes", &RoutingSpec::direct_suffixes),
      field("direct_exact", &RoutingSpec::direct_exact),
      field("direct_cidrs", &RoutingSpec::direct_cidrs),
      field("direct_geoip", &RoutingSpec::direct_geoip),
      field("always_direct", &RoutingSpec::always_direct), field("adblock", &RoutingSpec::adblock),
      field("quic_guard", &RoutingSpec::quic_guard));
}

inline auto json_record(tw::json::tag<StartParams>) {
  using tw::json::field;
  return tw::json::record<StartParams>(
      "StartParams", field("server", &StartParams::server).required(),
      field("port", &StartParams::port), field("uuid", &StartParams::uuid).required().redacted(),
      field("sni", &StartParams::sni).required(),
      field("public_key", &StartParams::public_key).required().redacted(),
      field("short_id", &StartParams::short_id).required().redacted(),
      field("fingerprint", &StartParams::fingerprint), field("flow", &StartParams::flow),
      field("routing", &StartParams::routing), field("dns", &StartParams::dns),
      field("mtu", &StartParams::mtu), field("probe", &StartParams::probe).skip_if_none());
}

}  // namespace tw_protocol

template <>
struct std::is_error_code_enum<tw_protocol::errc> : std::true_type {};

// The debug form, for log lines: secrets show as <redacted>.
template <class T>
  requires std::is_same_v<T, tw_protocol::StartParams> || std::is_same_v<T, tw_protocol::RoutingSpec> ||
           std::is_same_v<T, tw_protocol::ProbeSpec>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  auto format(const T& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tw::json::debug(v), ctx);
  }
};
