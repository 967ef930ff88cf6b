#pragma once
// The application's version, shown by the GUI and printed by the command line; one
// constant for every part of the executable.
#include <string_view>

namespace tarnwell {

inline constexpr std::string_view kVersion = "0.4.21";

}  // namespace tarnwell
