#pragma once
// The rule lists that need no account (GET /v1/routing/rules?list=) and the update notice
// (GET /v1/app/update). A list's rules are also the `rules` of "routing_list.json".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tw_api/records/record.h"
#include "tw_protocol/start_params.h"

namespace tw_api {

struct RoutingRule : WrittenRecord<RoutingRule> {
  std::string type;  // "domain_suffix" and "ip_cidr" have an effect, any other word none
  std::string value;

  bool operator==(const RoutingRule&) const = default;
};

struct RoutingRuleSet : ApiRecord<RoutingRuleSet> {
  std::string slug;
  std::vector<RoutingRule> rules;
  std::optional<std::string> updated_at;

  bool operator==(const RoutingRuleSet&) const = default;
};

struct RoutingRulesResponse : ApiRecord<RoutingRulesResponse> {
  std::vector<RoutingRuleSet> lists;

  bool operator==(const RoutingRulesResponse&) const = default;
};

struct AppUpdate : ApiRecord<AppUpdate> {
  bool update_available = false;
  std::optional<std::int64_t> version_code;
  std::optional<std::string> version_name;
  std::optional<std::string> release_notes;
  std::optional<std::string> update_url;
  bool is_mandatory = false;

  bool operator==(const AppUpdate&) const = default;
};

inline auto json_record(tw::json::tag<RoutingRule>) {
  using tw::json::field;
  return tw::json::record<RoutingRule>("RoutingRule",
                                       field("type", &RoutingRule::type).required(),
                                       field("value", &RoutingRule::value).required());
}

inline auto json_record(tw::json::tag<RoutingRuleSet>) {
  using tw::json::field;
  return tw::json::record<RoutingRuleSet>(
      "RoutingRuleSet", field("slug", &RoutingRuleSet::slug).required(),
      field("rules", &RoutingRuleSet::rules), field("updated_at", &RoutingRuleSet::updated_at));
}

inline auto json_record(tw::json::tag<RoutingRulesResponse>) {
  using tw::json::field;
  return tw::json::record<RoutingRulesResponse>("RoutingRulesResponse",
                                                field("lists", &RoutingRulesResponse::lists));
}

inline auto json_record(tw::json::tag<AppUpdate>) {
  using tw::json::field;
  return tw::json::record<AppUpdate>(
      "AppUpdate", field("update_available", &AppUpdate::update_available),
      field("version_code", &AppUpdate::version_code),
      field("version_name", &AppUpdate::version_name),
      field("release_notes", &AppUpdate::release_notes),
      field("update_url", &AppUpdate::update_url), field("is_mandatory", &AppUpdate::is_mandatory));
}

// The direct_cidrs entry of an "ip_cidr" value: trimmed; a bare IPv4 address gets "/32",
// a bare IPv6 address "/128"; an address with a prefix in range is taken as written.
// Anything else (a host name, an empty text, a prefix out of range) gives none.
std::optional<std::string> cidr_of_rule_value(std::string_view value);

// Appends a rule list to the routing lists of a tunnel when the list belongs to the home
// country (slug and code compared ignoring ASCII case): "domain_suffix" values lower-cased
// to direct_suffixes, "ip_cidr" values through cidr_of_rule_value to direct_cidrs, in list
// order. Other types, and values that are no address, are skipped. The caller decides
// whether split routing is on at all.
void append_rule_list(tw_protocol::RoutingSpec& routing, std::string_view list_slug,
                      std::string_view home_country, std::span<const RoutingRule> rules);

}  // namespace tw_api
