#include "router_text.h"

#include <algorithm>
#include <optional>

#include "router_case_tables.h"
#include "tw/utf8.h"
#include "tw/white_space.h"

namespace tw_engine::router_text {
namespace {

struct Decoded {
  char32_t cp;
  std::size_t length;  // 0: not valid UTF-8 at this byte
};

Decoded decode(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) return {b, 1};
  std::size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return {0, 0};
  char32_t cp = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, n};
}

void encode(std::string& out, char32_t cp) { tw::append_utf8(out, cp); }

const detail::CaseMapping* find(const detail::CaseMapping* table, std::size_t size, char32_t cp) {
  const detail::CaseMapping* end = table + size;
  const detail::CaseMapping* it = std::lower_bound(
      table, end, cp, [](const detail::CaseMapping& m, char32_t c) { return m.from < c; });
  return it != end && it->from == cp ? it : nullptr;
}

bool in_ranges(const detail::CodeRange* table, std::size_t size, char32_t cp) {
  const detail::CodeRange* end = table + size;
  const detail::CodeRange* it = std::upper_bound(
      table, end, cp, [](char32_t c, const detail::CodeRange& r) { return c < r.first; });
  return it != table && cp <= (it - 1)->last;
}

bool is_cased(char32_t cp) { return in_ranges(detail::kCasedRanges, detail::kCasedRangesSize, cp); }
bool is_case_ignorable(char32_t cp) {
  return in_ranges(detail::kCaseIgnorableRanges, detail::kCaseIgnorableRangesSize, cp);
}

std::optional<Decoded> decode_before(std::string_view s, std::size_t end);

// The final-sigma condition: a cased letter before (case-ignorables skipped) and none after.
bool sigma_is_final(std::string_view text, std::size_t at, std::size_t after) {
  bool cased_before = false;
  for (std::size_t end = at; end > 0;) {
    std::optional<Decoded> d = decode_before(text, end);
    if (!d) break;
    if (!is_case_ignorable(d->cp)) {
      cased_before = is_cased(d->cp);
      break;
    }
    end -= d->length;
  }
  if (!cased_before) return false;
  for (std::size_t i = after; i < text.size();) {
    Decoded d = decode(text, i);
    if (d.length == 0) return true;
    if (!is_case_ignorable(d.cp)) return !is_cased(d.cp);
    i += d.length;
  }
  return true;
}

template <class AsciiMap, class Special>
std::string map_case(std::string_view text, const detail::CaseMapping* table, std::size_t size,
                     AsciiMap ascii, Special special) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += ascii(static_cast<char>(b));
      ++i;
      continue;
    }
    Decoded d = decode(text, i);
    if (d.length == 0) {
      out += text[i++];
      continue;
    }
    if (special(d.cp, i, d.length, out)) {
      // mapped by context
    } else if (const detail::CaseMapping* m = find(table, size, d.cp)) {
      for (char32_t c : m->to)
        if (c != 0) encode(out, c);
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

// The start of the code point that ends just before `end`, when it is valid UTF-8.
std::optional<Decoded> decode_before(std::string_view s, std::size_t end) {
  for (std::size_t n = 1; n <= 4 && n <= end; ++n) {
    Decoded d = decode(s, end - n);
    if (d.length == n) return d;
  }
  return std::nullopt;
}

}  // namespace

std::string to_lower(std::string_view text) {
  auto final_sigma = [text](char32_t cp, std::size_t at, std::size_t length, std::string& out) {
    if (cp != 0x03A3) return false;
    encode(out, sigma_is_final(text, at, at + length) ? 0x03C2 : 0x03C3);
    return true;
  };
  return map_case(text, detail::kLowerMappings, detail::kLowerMappingsSize,
                  [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }, final_sigma);
}

std::string to_upper(std::string_view text) {
  auto none = [](char32_t, std::size_t, std::size_t, std::string&) { return false; };
  return map_case(text, detail::kUpperMappings, detail::kUpperMappingsSize,
                  [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }, none);
}

std::string_view trim(std::string_view text) { return tw::trim_white_space(text); }

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    Decoded d = decode(text, i);
    i += d.length == 0 ? 1 : d.length;
  }
  return n;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) encode(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace tw_engine::router_text
