/*
 * Checks by syntax alone whether a typed entry is a domain name or an IPv4 block; nothing is
 * resolved or changed. Both checks trim first, then split at the dots and test each part.
 */
#include "routing/custom_rules.h"

#include <vector>

#include "routing/text.h"

namespace tarnwell::routing {

namespace {

// Keeps empty parts: "a..com" gives "a", "" and "com", which lets the callers refuse doubled,
// leading and trailing dots.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// True for an empty text, so callers test for that first.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool is_valid_custom_domain(std::string_view entry) {
  const std::string_view text = trim(entry);
  const std::size_t chars = char_count(text);
  if (chars < 1 || chars > 253) return false;
  if (text.find_first_of(" /:") != std::string_view::npos) return false;
  const bool wildcard = text.starts_with("*.");
  if (!wildcard && text.find('*') != std::string_view::npos) return false;
  const std::string_view rest = wildcard ? text.substr(2) : text;
  if (rest.empty() || rest.find('*') != std::string_view::npos) return false;
  const auto parts = split_dots(rest);
  for (const auto part : parts) {
    if (part.empty() || part.front() == '-' || part.back() == '-') return false;
  }
  // "*.com" passes with one label after the wildcard, while a plain "localhost" does not.
  return wildcard || parts.size() >= 2;
}

bool parse_cidr(std::string_view entry) {
  std::string_view text = trim(entry);
  if (text.empty()) return false;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    const std::string_view prefix = text.substr(slash + 1);
    // At most two digits also keeps the sum below small, so it cannot overflow.
    if (prefix.empty() || prefix.size() > 2 || !all_digits(prefix)) return false;
    // Refuses "08" but allows a single "0". The address parts have no such rule: "010" is
    // accepted.
    if (prefix.size() == 2 && prefix[0] == '0') return false;
    int value = 0;
    for (char c : prefix) value = value * 10 + (c - '0');
    if (value > 32) return false;
    text = text.substr(0, slash);
  }
  const auto parts = split_dots(text);
  if (parts.size() != 4) return false;
  for (const auto part : parts) {
    if (part.empty() || part.size() > 3 || !all_digits(part)) return false;
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    if (value > 255) return false;
  }
  return true;
}

}  // namespace tarnwell::routing
