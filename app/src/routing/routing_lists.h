#pragma once
// The routing lists of a tunnel, built from the settings and the cached routing list of
// the home country.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/config.h"
#include "tw_api/records/routing.h"
#include "tw_protocol/start_params.h"

namespace tarnwell::routing {

// The service's statistics endpoint: always reached directly.
inline constexpr std::string_view STATS_HOST = "stats.tarnwell.example";

inline constexpr std::array<std::string_view, 9> ALWAYS_DIRECT = {
    STATS_HOST,       "10.0.0.0/8",      "172.16.0.0/12", "192.168.0.0/16",    "127.0.0.0/8",
    "169.254.0.0/16", "100.64.0.0/10",   "224.0.0.0/4",   "255.255.255.255/32"};

// The routing lists for `config` and the cached list `slug` with its `rules`. The home country
// falls back on the preferred UI languages `languages`, then "RU".
tw_protocol::RoutingSpec routing_lists(const store::Config& config, const std::optional<std::string>& slug,
                                      std::span<const tw_api::RoutingRule> rules,
                                      const std::vector<std::string>& languages);
// The same with the system's preferred UI languages.
tw_protocol::RoutingSpec routing_lists(const store::Config& config, const std::optional<std::string>& slug,
                                      std::span<const tw_api::RoutingRule> rules);

// The trimmed entry as a block: empty stays empty, a text with "/" is kept, a bare IPv6
// address gets "/128" and anything else "/32" (no further check).
std::string cidr_of_entry(std::string_view entry);

// Trimmed, without one leading "*.".
std::string strip_wildcard(std::string_view entry);

// Removes every later copy of a text (exact comparison); the kept order stays.
void dedup_keep_first(std::vector<std::string>& list);

}  // namespace tarnwell::routing
