#ifdef _WIN32
#include <ws2tcpip.h>
#else
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#endif

#include <charconv>
#include <string>

#include "tw_api/records/routing.h"
#include "tw/white_space.h"

namespace tw_api {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// 32 or 128 for an IPv4 or IPv6 address written in full, 0 for anything else.
int address_bits(std::string_view text) {
  std::string s(text);  // inet_pton wants a terminated string
  unsigned char buf[16];
  if (inet_pton(AF_INET, s.c_str(), buf) == 1) return 32;
  if (inet_pton(AF_INET6, s.c_str(), buf) == 1) return 128;
  return 0;
}

}  // namespace

std::optional<std::string> cidr_of_rule_value(std::string_view value) {
  std::string_view v = tw::trim_white_space(value);
  std::size_t slash = v.find('/');
  if (slash == std::string_view::npos) {
    int bits = address_bits(v);
    if (bits == 0) return std::nullopt;
    return std::string(v) + (bits == 32 ? "/32" : "/128");
  }
  int bits = address_bits(v.substr(0, slash));
  std::string_view prefix = v.substr(slash + 1);
  if (bits == 0 || prefix.empty() || prefix.size() > 3) return std::nullopt;
  unsigned length = 0;
  auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), length);
  if (ec != std::errc() || end != prefix.data() + prefix.size() || length > static_cast<unsigned>(bits)) {
    return std::nullopt;
  }
  return std::string(v);
}

void append_rule_list(tw_protocol::RoutingSpec& routing, std::string_view list_slug,
                      std::string_view home_country, std::span<const RoutingRule> rules) {
  if (!equal_ignoring_ascii_case(list_slug, home_country)) return;
  for (const RoutingRule& rule : rules) {
    if (rule.type == "domain_suffix") {
      std::string suffix = rule.value;
      for (char& c : suffix) c = ascii_lower(c);
      routing.direct_suffixes.push_back(std::move(suffix));
    } else if (rule.type == "ip_cidr") {
      if (auto cidr = cidr_of_rule_value(rule.value)) routing.direct_cidrs.push_back(std::move(*cidr));
    }
  }
}

}  // namespace tw_api
