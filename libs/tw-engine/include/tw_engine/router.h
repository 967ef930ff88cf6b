#pragma once
// The router: gives every new TCP connection and UDP datagram one route, Direct, Reject
// or Proxy, from the routing lists of a start or a routing update. A router is built
// once and never changed, so any number of threads decide on it without a lock.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <asio/ip/address.hpp>

#include "tw_engine/geo.h"

namespace tw_engine {

enum class RouteDecision : std::uint8_t { Direct = 0, Reject = 1, Proxy = 2 };

// The routing lists a router is built from.
struct RouterRules {
  std::vector<std::string> suffixes;       // domain suffixes routed Direct
  std::vector<std::string> exact;          // whole domain names routed Direct
  std::vector<std::string> cidrs;          // address/prefix ranges routed Direct
  std::vector<std::string> geoip;          // country codes whose IPv4 ranges go Direct
  std::vector<std::string> always_direct;  // address texts and host names, never sniffed
  std::vector<std::string> adblock;        // domains rejected with every name below them
  bool quic_guard = false;                 // proxied UDP to port 443 is dropped

  bool operator==(const RouterRules&) const = default;
};

class Router {
 public:
  // match_domain and match_cidr give this when no rule matches.
  static constexpr std::uint8_t kNoMatch = 255;

  // Every set empty, no country table, quic_guard off.
  static Router empty();
  explicit Router(const RouterRules& rules);

  Router(Router&&) noexcept = default;
  Router& operator=(Router&&) noexcept = default;

  void add_suffix(std::string_view name, RouteDecision route);
  // "address/prefix"; an entry that does not parse is dropped.
  void add_cidr(std::string_view text, RouteDecision route);
  void add_adblock(std::string_view domain);

  // An empty domain counts as no domain.
  RouteDecision decide(const asio::ip::address& ip, std::optional<std::string_view> domain) const;
  RouteDecision decide_ip(const asio::ip::address& ip) const;
  bool is_always_direct(std::string_view text) const;

  // The route of the first matching rule as its byte value, or kNoMatch.
  std::uint8_t match_domain(std::string_view domain) const;
  std::uint8_t match_cidr(const asio::ip::address& ip) const;

  bool quic_guard() const { return quic_guard_; }

  // Sizes of the rule sets, as the build log line reports them.
  std::size_t exact_count() const { return exact_.size(); }
  std::size_t suffix_count() const { return suffixes_.size(); }
  std::size_t v4_cidr_count() const { return v4_.size(); }
  std::size_t v6_cidr_count() const { return v6_.size(); }
  std::size_t geo_count() const { return countries_.size(); }
  std::size_t adblock_count() const { return adblock_count_; }
  std::size_t always_direct_count() const { return always_direct_.size(); }
  bool has_country_table() const { return geo_ != nullptr; }

 private:
  Router() = default;

  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;
  template <class V>
  using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

  struct SuffixRule {
    std::string name;
    std::string dotted;
    RouteDecision route;
  };
  struct V4Rule {
    std::uint32_t network;
    std::uint32_t mask;
    RouteDecision route;
  };
  struct V6Rule {
    std::array<std::uint8_t, 16> network;
    std::uint32_t prefix;
    RouteDecision route;
  };
  struct CountryRule {
    std::uint16_t code;
    RouteDecision route;
  };

  // The ad-block tree as edges (parent node, label) -> child node; node 0 is the root.
  struct Edge {
    std::uint32_t parent;
    std::string_view label;
  };
  struct EdgeKey {
    std::uint32_t parent;
    std::string label;
  };
  struct EdgeHash {
    using is_transparent = void;
    std::size_t operator()(const Edge& e) const {
      return std::hash<std::string_view>{}(e.label) * 31 + e.parent;
    }
    std::size_t operator()(const EdgeKey& k) const { return (*this)(Edge{k.parent, k.label}); }
  };
  struct EdgeEq {
    using is_transparent = void;
    static Edge view(const Edge& e) { return e; }
    static Edge view(const EdgeKey& k) { return Edge{k.parent, k.label}; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      Edge x = view(a), y = view(b);
      return x.parent == y.parent && x.label == y.label;
    }
  };

  std::optional<std::uint8_t> match_v4(std::uint32_t address) const;
  bool adblocked(std::string_view lowered) const;
  bool always_direct_address(const asio::ip::address& ip) const;

  std::vector<SuffixRule> suffixes_;
  std::vector<V4Rule> v4_;
  std::vector<V6Rule> v6_;
  std::vector<CountryRule> countries_;
  std::unordered_map<EdgeKey, std::uint32_t, EdgeHash, EdgeEq> adblock_edges_;
  std::vector<bool> adblock_terminal_{false};  // per node; the root is never terminal
  std::size_t adblock_count_ = 0;
  StringMap<RouteDecision> exact_;
  StringSet always_direct_;
  const GeoTable* geo_ = nullptr;
  bool quic_guard_ = false;
};

namespace router {

using tw_engine::RouteDecision;
using tw_engine::Router;
using tw_engine::RouterRules;

// The check applied to each ad-block domain before it reaches RouterRules.
bool is_valid_domain(std::string_view text);

// The RFC 5952 text of an IPv6 address (IPv4-mapped ones end in dotted decimal), or the
// dotted decimal of an IPv4 address.
std::string address_text(const asio::ip::address& ip);

}  // namespace router
}  // namespace tw_engine
