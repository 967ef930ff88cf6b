/*
 * Turns a comma-separated value into a list of names and tells whether a server is on it. The
 * whole value is checked as UTF-8 before it is split, so one bad byte discards every name. Nothing
 * is cached: each call of fail_list_from_environment reads the variable again.
 */
#include "vpn/fail_list.h"

#include <algorithm>
#include <cstdlib>

#include "tw/white_space.h"

namespace tarnwell::vpn {

namespace {

// The length of the well-formed UTF-8 sequence at text[i] with its code point, or 0.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
  else return 0;
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: C0 AF decodes to 0x2F, below the two-byte minimum of 0x80,
  // so the result is 0. Surrogates and values past 0x10FFFF are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_at(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::vector<std::string> parse_fail_list(std::optional<std::string_view> value) {
  std::vector<std::string> list;
  if (!value || !valid_utf8(*value)) return list;
  std::string_view rest = *value;
  for (;;) {
    const std::size_t comma = rest.find(',');
    // Without a comma, the npos count takes all that is left, so the last name needs no code of
    // its own. "a, ,b" gives "a" and "b".
    const std::string_view name = tw::trim_white_space(rest.substr(0, comma));
    if (!name.empty()) list.emplace_back(name);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return list;
}

std::vector<std::string> fail_list_from_environment() {
  const char* value = std::getenv("TARNWELL_MOCK_FAIL");
  if (!value) return {};
  return parse_fail_list(std::string_view(value));
}

bool listed_to_fail(const std::vector<std::string>& fail_list, std::string_view server) {
  return std::any_of(fail_list.begin(), fail_list.end(),
                     [&](const std::string& entry) { return entry == "*" || entry == server; });
}

}  // namespace tarnwell::vpn
