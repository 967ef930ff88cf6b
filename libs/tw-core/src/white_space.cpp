#include "tw/white_space.h"

namespace tw {

std::size_t white_space_prefix(std::string_view t) {
  if (t.empty()) return 0;
  const auto c = static_cast<unsigned char>(t[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (t.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(t[1]) == 0x85 || static_cast<unsigned char>(t[1]) == 0xA0))
    return 2;
  if (t.size() >= 3) {
    const auto c1 = static_cast<unsigned char>(t[1]), c2 = static_cast<unsigned char>(t[2]);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    // U+2000 to U+200A, U+2028, U+2029, U+202F
    if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

std::size_t white_space_suffix(std::string_view t) {
  for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    if (white_space_prefix(t.substr(t.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trim_trailing_white_space(std::string_view t) {
  while (std::size_t n = white_space_suffix(t)) t.remove_suffix(n);
  return t;
}

std::string_view trim_white_space(std::string_view t) {
  while (std::size_t n = white_space_prefix(t)) t.remove_prefix(n);
  return trim_trailing_white_space(t);
}

}  // namespace tw
