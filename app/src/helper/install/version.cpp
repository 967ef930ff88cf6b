/*
 * Reads dotted version texts into three numbers and compares them to decide whether the installed
 * service has to be replaced.
 */
#include "helper/install/version.h"

#include <charconv>

namespace tarnwell::helper::service::win {
namespace {

std::optional<std::uint32_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits get this far, so what can still fail is a number past 4294967295.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = text.substr(0, text.find_first_of("-+"));
  std::uint32_t pieces[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    auto value = decimal(text.substr(0, dot));
    if (i == 0 && !value) return std::nullopt;
    // "1.x.5" becomes 1.0.5 and "1.2" becomes 1.2.0; a fourth piece is not looked at.
    pieces[i] = value.value_or(0);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return Version{pieces[0], pieces[1], pieces[2]};
}

bool version_differs(std::string_view installed, std::string_view app) {
  auto have = parse_version(installed);
  if (!have) return true;
  auto want = parse_version(app);
  // An app version that cannot be read is no ground for an upgrade, unlike an unreadable installed
  // one.
  if (!want) return false;
  return *have < *want;
}

}  // namespace tarnwell::helper::service::win
