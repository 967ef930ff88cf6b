#pragma once
// Whether an installed service is older than the app, from the version texts both report.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwell::helper::service::win {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// A pre-release or build suffix ("-beta", "+abc") is ignored; the first piece must be a
// decimal number that fits 32 bits; a missing or unreadable minor or patch counts as 0.
std::optional<Version> parse_version(std::string_view text);

// True when the installed service must be upgraded: it reports no version, or one older than
// the app's. A service as new as the app or newer is kept.
bool version_differs(std::string_view installed, std::string_view app);

}  // namespace tarnwell::helper::service::win
