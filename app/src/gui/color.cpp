#include "tarnwell/gui/color.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

namespace tarnwell::gui {

Color32 Color32::gamma_multiply(float f) const {
  auto m = [f](std::uint8_t x) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(static_cast<float>(x) * f), 0L, 255L));
  };
  return {m(r), m(g), m(b), m(a)};
}

// Premultiplied to straight alpha for ImGui's blending (src * a + dst * (1 - a)):
// x' = round(x * 255 / a), at most 255; alpha 0 is transparent black, alpha 255 as is.
std::uint32_t to_imgui(Color32 c) {
  if (c.a == 0) return IM_COL32(0, 0, 0, 0);
  if (c.a == 255) return IM_COL32(c.r, c.g, c.b, 255);
  auto straight = [a = c.a](std::uint8_t x) {
    return static_cast<unsigned>(std::min(255u, (x * 255u + a / 2u) / a));
  };
  return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}

}  // namespace tarnwell::gui
