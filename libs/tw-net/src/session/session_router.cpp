#include <algorithm>

#include "tw_net/session.h"

namespace tw_net::session {
namespace {

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

tw_engine::RouterRules merge_always_direct(tw_engine::RouterRules rules, const std::vector<std::string>& extra) {
  for (const auto& entry : extra) {
    const bool known = std::any_of(rules.always_direct.begin(), rules.always_direct.end(),
                                   [&](const std::string& have) { return ascii_equal_ignoring_case(have, entry); });
    if (!known) rules.always_direct.push_back(entry);
  }
  return rules;
}

tw_engine::Router router_from_spec(const tw_engine::RouterRules& rules, const std::vector<std::string>& extra) {
  return tw_engine::Router(merge_always_direct(rules, extra));
}

}  // namespace tw_net::session
