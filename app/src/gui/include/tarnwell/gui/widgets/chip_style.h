#pragma once
// The one-byte style of chips and icon badges.
#include <cstdint>

namespace tarnwell::gui::widgets {

enum class ChipStyle : std::uint8_t {
  Accent = 0,
  AccentStrong = 1,
  Outline = 2,
  Success = 3,
  Warning = 4,
  Danger = 5,
  Neutral = 6,
};

}  // namespace tarnwell::gui::widgets
