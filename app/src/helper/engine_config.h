#pragma once
// The start plan built from the start parameters, and the router's input built from the
// routing lists. Pure: nothing here waits or touches the machine.

#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

#include "helper/running_session.h"
#include "tw/result.h"
#include "tw_engine/router.h"
#include "tw_protocol/start_params.h"

namespace tarnwell::helper {

// The start plan: validation, the node configuration ("bad server config: {}" with the
// refusal's name), the session settings with the MTU and DNS servers, the router input and
// the probe target (the default one unless the parameters carry a probe; 8 s either way).
tw::Result<SessionPlan> engine_config(const tw_protocol::StartParams& params, const std::vector<std::string>& adblock);

// The router input of these lists: always_direct entries holding a '/' join the CIDRs,
// IP addresses join the always-direct list, names join the always-direct and exact lists.
// The ad-block list counts only when the routing's adblock switch is on.
tw_engine::RouterRules build_rules(const tw_protocol::RoutingSpec& routing, const std::vector<std::string>& adblock);

// The entries that read, each as a whole, as an IPv4 or IPv6 address, in their order.
std::vector<asio::ip::address> dns_servers(const std::vector<std::string>& entries);

// Whether the whole text is an IPv4 address in dotted form or an IPv6 address in text form.
bool is_ip_text(std::string_view text);

}  // namespace tarnwell::helper
