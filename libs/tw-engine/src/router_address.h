#pragma once
// Address texts of the router's rule lists.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tw_engine::router {

// Dotted decimal, four parts, no leading zeros; host order.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
// The textual IPv6 forms of RFC 4291 (embedded IPv4 included), no zone index.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);

}  // namespace tw_engine::router
