#include "router_address.h"

#include <cctype>
#include <fmt/format.h>
#include <string>

#include "tw_engine/router.h"

namespace tw_engine::router {

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t from = i;
    std::uint32_t part = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - from < 3) {
      part = part * 10 + static_cast<std::uint32_t>(text[i] - '0');
      ++i;
    }
    std::size_t digits = i - from;
    if (digits == 0 || part > 255 || (digits > 1 && text[from] == '0')) return std::nullopt;
    value = value << 8 | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return value;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  int gap = -1;  // index in groups where "::" stands
  std::size_t i = 0;
  if (text.starts_with("::")) {
    gap = 0;
    i = 2;
    if (text.size() == 2) return std::array<std::uint8_t, 16>{};
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  while (i < text.size()) {
    if (count == 8) return std::nullopt;
    std::size_t from = i;
    std::uint32_t group = 0;
    while (i < text.size() && i - from < 4 && std::isxdigit(static_cast<unsigned char>(text[i]))) {
      char c = text[i];
      group = group * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      ++i;
    }
    if (i < text.size() && text[i] == '.') {
      // An embedded IPv4 address ends the text and takes two groups.
      if (count > 6) return std::nullopt;
      std::optional<std::uint32_t> v4 = parse_ipv4(text.substr(from));
      if (!v4) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>(*v4 >> 16);
      groups[count++] = static_cast<std::uint16_t>(*v4);
      i = text.size();
      break;
    }
    if (i == from) return std::nullopt;
    groups[count++] = static_cast<std::uint16_t>(group);
    if (i == text.size()) break;
    if (text[i] != ':') return std::nullopt;
    ++i;
    if (i < text.size() && text[i] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = count;
      ++i;
      if (i == text.size()) break;
    } else if (i == text.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (gap < 0 && count != 8) return std::nullopt;
  if (gap >= 0 && count > 7) return std::nullopt;
  std::array<std::uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    int tail = count - gap;
    for (int k = 0; k < gap; ++k) full[k] = groups[k];
    for (int k = 0; k < tail; ++k) full[8 - tail + k] = groups[gap + k];
  }
  std::array<std::uint8_t, 16> out{};
  for (int k = 0; k < 8; ++k) {
    out[2 * k] = static_cast<std::uint8_t>(full[k] >> 8);
    out[2 * k + 1] = static_cast<std::uint8_t>(full[k]);
  }
  return out;
}

std::string address_text(const asio::ip::address& ip) {
  if (ip.is_v4()) {
    std::uint32_t a = ip.to_v4().to_uint();
    return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  }
  asio::ip::address_v6::bytes_type b = ip.to_v6().to_bytes();
  std::array<std::uint16_t, 8> g{};
  for (int k = 0; k < 8; ++k) g[k] = static_cast<std::uint16_t>(b[2 * k] << 8 | b[2 * k + 1]);
  bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF;
  if (mapped) return fmt::format("::ffff:{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
  // The longest run of two or more zero groups (the first of equal runs) becomes "::".
  int best = -1, best_len = 1;
  for (int k = 0; k < 8;) {
    if (g[k] != 0) {
      ++k;
      continue;
    }
    int run = k;
    while (k < 8 && g[k] == 0) ++k;
    if (k - run > best_len) {
      best = run;
      best_len = k - run;
    }
  }
  std::string out;
  for (int k = 0; k < 8; ++k) {
    if (k == best) {
      out += "::";
      k += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[k]);
  }
  return out;
}

}  // namespace tw_engine::router
