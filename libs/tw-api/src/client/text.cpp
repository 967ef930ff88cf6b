#include "tw_api/client/text.h"

#include <algorithm>

namespace tw_api::client {

bool is_connect_failure(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return std::any_of(CONNECT_FAILURE_PHRASES.begin(), CONNECT_FAILURE_PHRASES.end(),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '.' || b == '_' || b == '~';
    if (keep) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::vector<std::string> normalize_base_urls(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (std::string_view url : urls) {
    while (url.ends_with('/')) url.remove_suffix(1);
    if (url.empty()) continue;
    if (std::find(out.begin(), out.end(), url) != out.end()) continue;
    out.emplace_back(url);
  }
  return out;
}

}  // namespace tw_api::client
