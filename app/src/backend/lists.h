#pragma once
// The two downloadable lists of the data folder: the ad-block list, pushed to the tunnel
// controller, and the home country's routing list, posted to the GUI. Both stay fresh for
// seven days after they were fetched; a fetch time in the future counts as stale, so a
// clock that was wrong once cannot pin a list forever.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "backend/state.h"
#include "tw_api/records/routing.h"
#include "tw_protocol/start_params.h"

namespace tarnwell::backend {

inline constexpr std::uint64_t kListLifetimeSeconds = 604800;

// Unix seconds; negative before 1970.
using UnixClock = std::function<std::int64_t()>;
std::int64_t system_unix_now();

// Brings the ad-block list up to date when it is stale and hands it to the tunnel
// controller, once per process while it stays fresh. Holds adblock_lock throughout.
asio::awaitable<void> refresh_adblock_list(StatePtr state, UnixClock clock = system_unix_now);

// The task of ApplyRouting: the ad-block refresh first when the routing asks for ad
// blocking, then the routing to the tunnel.
asio::awaitable<void> apply_routing(tw_protocol::RoutingSpec spec, StatePtr state, UnixClock clock = system_unix_now);

// The task of RefreshRoutingList: posts the cached list at once, then downloads `slug`
// unless the cache holds it fresh (and force is false).
asio::awaitable<void> refresh_routing_list(std::string slug, bool force, StatePtr state,
                                           UnixClock clock = system_unix_now);

// Writes routing_list.json for `slug` and posts the list.
void save_routing_list_cache(BackendState& state, const std::string& slug, std::vector<tw_api::RoutingRule> rules,
                             const UnixClock& clock = system_unix_now);

// The first set named `slug` (ASCII case ignored), or none.
std::optional<tw_api::RoutingRuleSet> find_routing_list(std::vector<tw_api::RoutingRuleSet> lists,
                                                        std::string_view slug);

// The length of the list's set_adblock command line as the link writes it, without its
// line feed: a list whose line passes the privileged side's limit is never sent.
std::size_t adblock_line_bytes(const std::vector<std::string>& domains);

// The domains of the list's text: lines trimmed, empty ones dropped, ASCII lower-cased;
// order and repeats kept.
std::vector<std::string> adblock_domains(std::string_view text);

}  // namespace tarnwell::backend
