/*
 * Turns start parameters and routing lists into the plan a session starts from. engine_config
 * returns at the first refusal, then fills the plan through dns_servers and build_rules. Updates
 * to a running session's lists go through build_rules too, so entries are sorted alike in both
 * cases.
 */
#include "helper/engine_config.h"

#include <fmt/format.h>

#include "tw_proto/config.h"
#include "tw_proto/errors.h"

namespace tarnwell::helper {

bool is_ip_text(std::string_view text) {
  // The strict text forms only, as the protocols read hosts: Windows's own parser takes
  // "1.1.1" and "01.1.1.1". A zone suffix ("fe80::1%eth0") is no part of an address.
  return !text.empty() && tw_proto::Address::from_host(text).as_ip() != nullptr;
}

std::vector<asio::ip::address> dns_servers(const std::vector<std::string>& entries) {
  std::vector<asio::ip::address> out;
  for (const auto& entry : entries) {
    // The check must come first: make_address throws on text it cannot parse. Entries that fail it
    // are dropped without an error.
    if (is_ip_text(entry)) out.push_back(asio::ip::make_address(entry));
  }
  return out;
}

tw_engine::RouterRules build_rules(const tw_protocol::RoutingSpec& routing, const std::vector<std::string>& adblock) {
  tw_engine::RouterRules rules;
  rules.suffixes = routing.direct_suffixes;
  rules.exact = routing.direct_exact;
  rules.cidrs = routing.direct_cidrs;
  rules.geoip = routing.direct_geoip;
  // With the switch off the rules' list is not filled, whatever the caller passes.
  if (routing.adblock) rules.adblock = adblock;
  rules.quic_guard = routing.quic_guard;
  for (const auto& entry : routing.always_direct) {
    if (entry.find('/') != std::string::npos) {
      rules.cidrs.push_back(entry);
    } else if (is_ip_text(entry)) {
      rules.always_direct.push_back(entry);
    } else {
      rules.always_direct.push_back(entry);
      rules.exact.push_back(entry);
    }
  }
  return rules;
}

tw::Result<SessionPlan> engine_config(const tw_protocol::StartParams& params, const std::vector<std::string>& adblock) {
  auto valid = params.validate();
  if (!valid) return tw::fail(std::move(valid).error());
  auto node = tw_proto::ClientConfig::create(params.server, params.port, params.uuid, params.flow, params.sni,
                                             params.public_key, params.short_id, params.fingerprint);
  if (!node) return tw::fail(fmt::format("bad server config: {}", tw_proto::debug_name(node.error())));

  SessionPlan plan;
  plan.node = std::move(*node);
  plan.config = tw_net::SessionConfig::default_config();
  plan.config.mtu = params.mtu;
  // When no entry reads as an address, the default configuration's DNS setting stays in place
  // instead of being replaced by an empty list.
  if (auto dns = dns_servers(params.dns); !dns.empty()) plan.config.dns = std::move(dns);
  plan.rules = build_rules(params.routing, adblock);
  tw_engine::ProbeTarget probe;  // the service's probe host, port 80, "/api/v1/ping/", 8 s
  if (params.probe) {
    probe.host = params.probe->host;
    probe.port = params.probe->port;
    probe.path = params.probe->path;
  }
  plan.probe = std::move(probe);
  return plan;
}

}  // namespace tarnwell::helper
