#include "tw_engine/sniff.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "router_text.h"

namespace tw_engine::sniff {
namespace {

std::uint32_t be16(Bytes b, std::size_t at) { return std::uint32_t{b[at]} << 8 | b[at + 1]; }

std::string_view as_text(Bytes b, std::size_t n) {
  return {reinterpret_cast<const char*>(b.data()), std::min(n, b.size())};
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool latin1_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0; }

// Latin-1 lower-casing: ASCII and the letters U+00C0..U+00DE (but not U+00D7).
unsigned char latin1_lower(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  return c;
}

}  // namespace

std::optional<std::string> tls_sni(Bytes b) {
  const std::size_t L = b.size();
  if (L < 44 || b[0] != 0x16 || b[5] != 0x01) return std::nullopt;
  std::size_t s = b[43];
  if (46 + s > L) return std::nullopt;
  std::size_t cs = be16(b, 44 + s);
  std::size_t p = 46 + s + cs;
  if (p >= L) return std::nullopt;
  std::size_t m = b[p];
  std::size_t e = p + m + 3;
  if (e > L) return std::nullopt;
  std::size_t t = be16(b, p + m + 1);
  std::size_t end = std::min(e + t, L);
  std::size_t x = e;
  while (x + 4 <= end) {
    if (be16(b, x) == 0x0000) {
      if (x + 6 >= L || b[x + 6] != 0 || x + 9 > L) return std::nullopt;
      std::size_t n = be16(b, x + 7);
      if (n == 0 || x + 9 + n > L) return std::nullopt;
      std::string name;
      name.reserve(n);
      for (std::size_t k = 0; k < n; ++k) {
        std::uint8_t c = b[x + 9 + k];
        name += c >= 0x80 ? '?' : ascii_lower(static_cast<char>(c));
      }
      return name;
    }
    x += 4 + be16(b, x + 2);
  }
  return std::nullopt;
}

bool is_http_request(Bytes b) {
  if (b.size() < 4) return false;
  std::array<char, 8> head{};
  std::size_t n = std::min<std::size_t>(b.size(), 8);
  for (std::size_t k = 0; k < n; ++k) head[k] = b[k] >= 0x80 ? '?' : static_cast<char>(b[k]);
  std::string_view h(head.data(), n);
  static constexpr std::string_view kWithSpace[] = {"GET ",    "PUT ",     "POST ", "HEAD ",
                                                    "PATCH ",  "DELETE ",  "TRACE "};
  for (std::string_view method : kWithSpace)
    if (h.starts_with(method)) return true;
  return h.starts_with("OPTIONS") || h.starts_with("CONNECT");
}

std::optional<std::string> http_host(Bytes b) {
  if (b.size() < 16 || !is_http_request(b)) return std::nullopt;
  std::string_view text = as_text(b, 2048);
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
  std::size_t at = lowered.find("\r\nhost:");
  if (at == std::string::npos) return std::nullopt;
  std::size_t name = at + 2;
  std::size_t stop = text.find("\r\n", name);
  if (stop == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(name + 5, stop - name - 5);
  while (!value.empty() && latin1_space(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
  while (!value.empty() && latin1_space(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
  value = value.substr(0, value.find(':'));
  if (value.empty()) return std::nullopt;
  std::string latin1(value);
  for (char& c : latin1) c = static_cast<char>(latin1_lower(static_cast<unsigned char>(c)));
  return router_text::latin1_to_utf8(latin1);
}

std::optional<std::string> sniff_host(Bytes b) {
  if (std::optional<std::string> sni = tls_sni(b)) return sni;
  return http_host(b);
}

bool needs_more(Bytes b) {
  const std::size_t L = b.size();
  if (L == 0) return true;
  if (b[0] == 0x16) return L < 5 || L < 5 + be16(b, 3);
  if (!is_http_request(b)) return false;
  return as_text(b, 4096).find("\r\n\r\n") == std::string_view::npos;
}

bool sniff_done(Bytes b) {
  return sniff_host(b).has_value() || b.size() > kMaxSniffBytes || !needs_more(b);
}

}  // namespace tw_engine::sniff
