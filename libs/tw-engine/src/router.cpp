#include "tw_engine/router.h"

#include <cstring>

#include "router_address.h"
#include "router_text.h"
#include "tw/log.h"

namespace tw_engine {
namespace {

constexpr std::uint8_t kNoMatch = Router::kNoMatch;

std::uint8_t byte_of(RouteDecision r) { return static_cast<std::uint8_t>(r); }

// A decimal u32 with at most one leading "+".
std::optional<std::uint32_t> parse_prefix(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

bool prefix_bits_equal(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
                       std::uint32_t prefix) {
  std::uint32_t whole = prefix / 8, rest = prefix % 8;
  if (std::memcmp(a.data(), b.data(), whole) != 0) return false;
  if (rest == 0) return true;
  std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

Router Router::empty() { return Router(); }

Router::Router(const RouterRules& rules) : Router() {
  for (const std::string& s : rules.suffixes) add_suffix(s, RouteDecision::Direct);
  for (const std::string& e : rules.exact) exact_.try_emplace(router_text::to_lower(e), RouteDecision::Direct);
  for (const std::string& c : rules.cidrs) {
    std::string entry(router_text::trim(c));
    // A bare address is a host rule of its own family: /128 for IPv6, /32 for IPv4.
    if (entry.find('/') == std::string::npos)
      entry += entry.find(':') != std::string::npos ? "/128" : "/32";
    add_cidr(entry, RouteDecision::Direct);
  }
  for (const std::string& g : rules.geoip) {
    std::string code = router_text::to_upper(router_text::trim(g));
    if (code.size() == 2) {
      auto hi = static_cast<unsigned char>(code[0]), lo = static_cast<unsigned char>(code[1]);
      countries_.push_back({static_cast<std::uint16_t>(hi * 256 + lo), RouteDecision::Direct});
    }
  }
  for (const std::string& a : rules.adblock) add_adblock(a);
  for (const std::string& a : rules.always_direct)
    always_direct_.insert(router_text::to_lower(router_text::trim(a)));
  quic_guard_ = rules.quic_guard;
  if (!countries_.empty()) geo_ = &geo_table();

  TW_INFO("tw_engine::router", "router: {}",
          fmt::format("exact={} suffix={} keyword={} v4cidr={} v6cidr={} geo={} adblock={} always_direct={}",
                      exact_.size(), suffixes_.size(), 0, v4_.size(), v6_.size(), countries_.size(),
                      adblock_count_, always_direct_.size()));
}

void Router::add_suffix(std::string_view name, RouteDecision route) {
  std::string lowered = router_text::to_lower(name);
  std::string dotted = "." + lowered;
  suffixes_.push_back({std::move(lowered), std::move(dotted), route});
}

void Router::add_cidr(std::string_view text, RouteDecision route) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return;
  std::string_view address = text.substr(0, slash);
  std::optional<std::uint32_t> prefix = parse_prefix(text.substr(slash + 1));
  if (!prefix) return;
  if (text.find(':') != std::string_view::npos) {
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
      address = address.substr(1, address.size() - 2);
    std::optional<std::array<std::uint8_t, 16>> v6 = router::parse_ipv6(address);
    if (!v6 || *prefix > 128) return;
    std::array<std::uint8_t, 16> network = *v6;
    for (std::uint32_t bit = *prefix; bit < 128; ++bit)
      network[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
    v6_.push_back({network, *prefix, route});
    return;
  }
  std::optional<std::uint32_t> v4 = router::parse_ipv4(address);
  if (!v4 || *prefix > 32) return;
  std::uint32_t mask = *prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - *prefix);
  v4_.push_back({*v4 & mask, mask, route});
}

void Router::add_adblock(std::string_view domain) {
  std::string lowered = router_text::to_lower(domain);
  std::vector<std::string_view> labels;
  std::string_view rest = lowered;
  while (true) {
    std::size_t dot = rest.find('.');
    labels.push_back(rest.substr(0, dot));
    if (labels.back().empty()) return;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  std::uint32_t node = 0;
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
    auto found = adblock_edges_.find(Edge{node, *it});
    if (found != adblock_edges_.end()) {
      node = found->second;
      continue;
    }
    auto child = static_cast<std::uint32_t>(adblock_terminal_.size());
    adblock_terminal_.push_back(false);
    adblock_edges_.emplace(EdgeKey{node, std::string(*it)}, child);
    node = child;
  }
  if (!adblock_terminal_[node]) {
    adblock_terminal_[node] = true;
    ++adblock_count_;
  }
}

bool Router::adblocked(std::string_view name) const {
  // Labels from the last to the first; a trailing dot gives an empty label first.
  std::uint32_t node = 0;
  std::string_view rest = name;
  while (true) {
    std::size_t dot = rest.rfind('.');
    std::string_view label = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
    auto found = adblock_edges_.find(Edge{node, label});
    if (found == adblock_edges_.end()) return false;
    node = found->second;
    if (adblock_terminal_[node]) return true;
    if (dot == std::string_view::npos) return false;
    rest = rest.substr(0, dot);
  }
}

std::uint8_t Router::match_domain(std::string_view domain) const {
  if (domain.empty()) return kNoMatch;
  std::string name = router_text::to_lower(domain);
  if (adblock_count_ != 0 && adblocked(name)) return byte_of(RouteDecision::Reject);
  if (auto it = exact_.find(std::string_view(name)); it != exact_.end()) return byte_of(it->second);
  for (const SuffixRule& rule : suffixes_) {
    if (name == rule.name || std::string_view(name).ends_with(rule.dotted)) return byte_of(rule.route);
  }
  return kNoMatch;
}

std::optional<std::uint8_t> Router::match_v4(std::uint32_t address) const {
  for (const V4Rule& rule : v4_)
    if ((address & rule.mask) == rule.network) return byte_of(rule.route);
  if (geo_ != nullptr && !countries_.empty()) {
    if (std::optional<std::array<char, 2>> code = geo_->lookup(address)) {
      auto value = static_cast<std::uint16_t>(static_cast<unsigned char>((*code)[0]) * 256 +
                                              static_cast<unsigned char>((*code)[1]));
      for (const CountryRule& rule : countries_)
        if (rule.code == value) return byte_of(rule.route);
    }
  }
  return std::nullopt;
}

std::uint8_t Router::match_cidr(const asio::ip::address& ip) const {
  if (ip.is_v4()) return match_v4(ip.to_v4().to_uint()).value_or(kNoMatch);
  asio::ip::address_v6::bytes_type bytes = ip.to_v6().to_bytes();
  std::array<std::uint8_t, 16> a;
  std::memcpy(a.data(), bytes.data(), 16);
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(a.data(), kMapped, 12) == 0) {
    std::uint32_t v4 = std::uint32_t{a[12]} << 24 | std::uint32_t{a[13]} << 16 |
                       std::uint32_t{a[14]} << 8 | a[15];
    return match_v4(v4).value_or(kNoMatch);
  }
  for (const V6Rule& rule : v6_)
    if (prefix_bits_equal(a, rule.network, rule.prefix)) return byte_of(rule.route);
  return kNoMatch;
}

bool Router::always_direct_address(const asio::ip::address& ip) const {
  if (always_direct_.empty()) return false;
  return always_direct_.contains(std::string_view(router_text::to_lower(router::address_text(ip))));
}

RouteDecision Router::decide(const asio::ip::address& ip, std::optional<std::string_view> domain) const {
  if (always_direct_address(ip)) return RouteDecision::Direct;
  std::uint8_t by_address = match_cidr(ip);
  if (by_address == byte_of(RouteDecision::Reject)) return RouteDecision::Reject;
  if (domain && !domain->empty()) {
    std::uint8_t by_name = match_domain(*domain);
    if (by_name == byte_of(RouteDecision::Direct)) return RouteDecision::Direct;
    if (by_name == byte_of(RouteDecision::Reject)) return RouteDecision::Reject;
  }
  return by_address == byte_of(RouteDecision::Direct) ? RouteDecision::Direct : RouteDecision::Proxy;
}

RouteDecision Router::decide_ip(const asio::ip::address& ip) const {
  if (always_direct_address(ip)) return RouteDecision::Direct;
  std::uint8_t r = match_cidr(ip);
  return r == kNoMatch ? RouteDecision::Proxy : static_cast<RouteDecision>(r);
}

bool Router::is_always_direct(std::string_view text) const {
  if (always_direct_.empty()) return false;
  return always_direct_.contains(std::string_view(router_text::to_lower(text)));
}

}  // namespace tw_engine
