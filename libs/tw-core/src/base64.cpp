#include "tw/base64.h"

#include <array>

namespace tw::base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_with(std::span<const unsigned char> in, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    for (int shift : {18, 12, 6, 0}) out += alphabet[v >> shift & 63];
  }
  const std::size_t rest = in.size() - i;
  if (rest > 0) {
    const unsigned v = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (rest == 2) out += alphabet[v >> 6 & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

}  // namespace

std::string encode(std::span<const unsigned char> bytes) { return encode_with(bytes, kStandard, true); }
std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}
std::string encode_url(std::span<const unsigned char> bytes) { return encode_with(bytes, kUrl, false); }

std::optional<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < kStandard.size(); ++i) value[static_cast<unsigned char>(kStandard[i])] = static_cast<int>(i);
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    unsigned v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int d = value[static_cast<unsigned char>(c)];
      if (c == '=' && last && j >= 4 - padding) d = 0;
      if (d < 0) return std::nullopt;
      v = v << 6 | static_cast<unsigned>(d);
    }
    out += static_cast<char>(v >> 16 & 0xFF);
    if (!last || padding < 2) out += static_cast<char>(v >> 8 & 0xFF);
    if (!last || padding < 1) out += static_cast<char>(v & 0xFF);
    // Canonical form: the bits that padding hides must be zero.
    if (last && padding == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    if (last && padding == 1 && (v & 0xFF) != 0) return std::nullopt;
  }
  return out;
}

std::optional<std::string> decode_any_alphabet(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  if (standard.find('=') == std::string::npos)
    while (standard.size() % 4 != 0) standard.push_back('=');
  return decode(standard);
}

}  // namespace tw::base64
