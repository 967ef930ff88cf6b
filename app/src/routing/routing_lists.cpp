/*
 * Merges the fixed entries, the home country, the cached rules and the user's own entries into one
 * routing spec. Suffixes are lower-cased and addresses turned into blocks before the lists are
 * deduplicated, so different spellings of one entry fall together. The order of the steps is the
 * order of the result.
 */
#include "routing/routing_lists.h"

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <unordered_set>

#include "platform/ui_language.h"
#include "routing/countries.h"
#include "routing/text.h"

namespace tarnwell::routing {

namespace {

// Adds nothing for a code that is not two bytes long. Great Britain is the one code whose suffix
// differs, "uk" instead of "gb"; Russia gets two more suffixes.
void append_home_suffixes(std::vector<std::string>& out, std::string_view code) {
  const std::string upper = ascii_upper(code);
  if (upper.size() != 2) return;
  out.push_back(upper == "GB" ? std::string("uk") : ascii_lower(upper));
  if (upper == "RU") {
    out.emplace_back("su");
    out.emplace_back("xn--p1ai");
  }
}

// `inet_pton` only parses the text and looks nothing up, so a host name simply gives false.
bool is_ipv6_address(const std::string& text) {
  in6_addr addr{};
  return inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

}  // namespace

tw_protocol::RoutingSpec routing_lists(const store::Config& config, const std::optional<std::string>& slug,
                                      std::span<const tw_api::RoutingRule> rules,
                                      const std::vector<std::string>& languages) {
  tw_protocol::RoutingSpec spec;
  spec.always_direct.assign(ALWAYS_DIRECT.begin(), ALWAYS_DIRECT.end());
  spec.direct_exact.emplace_back(STATS_HOST);
  spec.adblock = config.adblock;
  spec.quic_guard = false;
  // With the bypass off, only the fixed entries and the ad-block setting remain; custom entries
  // are ignored too.
  if (!config.bypass_enabled) return spec;

  const std::string home = home_country(config, languages);
  append_home_suffixes(spec.direct_suffixes, home);

  // A cached list counts only if it belongs to the current home country, so one for "ru" adds
  // nothing when home is "DE". Rules of other types are skipped.
  if (slug && iequals(*slug, home)) {
    for (const auto& rule : rules) {
      if (rule.type == "ip_cidr") {
        spec.direct_cidrs.push_back(cidr_of_entry(rule.value));
      } else if (rule.type == "domain_suffix") {
        spec.direct_suffixes.push_back(ascii_lower(rule.value));
      }
    }
  }

  for (const auto& domain : config.custom_domains) {
    std::string suffix = ascii_lower(strip_wildcard(domain));
    // Has to be tested before the move below empties the text. "*." leaves an empty suffix and
    // does not switch the guard on.
    if (!suffix.empty()) spec.quic_guard = true;
    spec.direct_suffixes.push_back(std::move(suffix));
  }

  spec.direct_geoip.push_back(home);
  for (const auto& cidr : config.custom_cidrs) spec.direct_cidrs.push_back(cidr_of_entry(cidr));

  // Runs after all sources are merged, so a custom entry that repeats a rule is dropped and the
  // rule keeps its place.
  dedup_keep_first(spec.direct_suffixes);
  dedup_keep_first(spec.direct_cidrs);
  return spec;
}

tw_protocol::RoutingSpec routing_lists(const store::Config& config, const std::optional<std::string>& slug,
                                      std::span<const tw_api::RoutingRule> rules) {
  return routing_lists(config, slug, rules, platform::system_ui_languages().preferred());
}

std::string cidr_of_entry(std::string_view entry) {
  std::string text(trim(entry));
  if (text.empty() || text.find('/') != std::string::npos) return text;
  // A single host: an IPv4 block of 32 bits would be no valid IPv6 block.
  return text + (is_ipv6_address(text) ? "/128" : "/32");
}

std::string strip_wildcard(std::string_view entry) {
  std::string_view text = trim(entry);
  if (text.starts_with("*.")) text.remove_prefix(2);
  return std::string(text);
}

void dedup_keep_first(std::vector<std::string>& list) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  kept.reserve(list.size());
  for (auto& entry : list) {
    // The set takes its own copy before the entry is moved out; moving first would make it
    // remember an emptied text.
    if (seen.insert(entry).second) kept.push_back(std::move(entry));
  }
  list = std::move(kept);
}

}  // namespace tarnwell::routing
