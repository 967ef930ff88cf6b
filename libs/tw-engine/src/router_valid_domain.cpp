#include <string_view>

#include "router_text.h"
#include "tw_engine/router.h"

namespace tw_engine::router {

bool is_valid_domain(std::string_view text) {
  std::string_view t = router_text::trim(text);
  if (t.empty()) return false;
  if (router_text::char_count(t) > 253) return false;
  if (t.find_first_of(" /:") != std::string_view::npos) return false;
  bool wildcard = t.size() >= 2 && t.starts_with("*.");
  if (wildcard) {
    if (t.size() == 2) return false;
    t.remove_prefix(2);
  } else if (t.find('*') != std::string_view::npos) {
    return false;
  }
  std::size_t labels = 0;
  while (true) {
    std::size_t dot = t.find('.');
    std::string_view label = t.substr(0, dot);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    t.remove_prefix(dot + 1);
  }
  return wildcard || labels >= 2;
}

}  // namespace tw_engine::router
