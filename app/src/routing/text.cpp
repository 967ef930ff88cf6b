/*
 * Changes the case of text, compares it and counts its characters, with white space trimming
 * handed to tw. Case work goes byte by byte and touches only ASCII letters, so the bytes of a
 * multi-byte UTF-8 character, all 0x80 or above, pass through unchanged. Counting steps through
 * the text with the decoder.
 */
#include "routing/text.h"

#include <cstdint>
#include <optional>

#include "tw/white_space.h"

namespace tarnwell::routing {

namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// The code point at text[i], or none when the bytes there are not well-formed UTF-8.
std::optional<Decoded> decode_at(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused before its absent bytes are read.
  if (i + len > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  return Decoded{cp, len};
}

}  // namespace

std::string_view trim(std::string_view text) { return tw::trim_white_space(text); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    const auto d = decode_at(text, i);
    // Stepping one byte past a failed decode keeps the loop moving: 61 FF 62 counts as 3.
    i += d ? d->len : 1;
  }
  return n;
}

}  // namespace tarnwell::routing
