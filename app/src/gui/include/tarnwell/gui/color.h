#pragma once
// Colours as the GUI stores them: 8-bit RGBA with premultiplied alpha.
#include <cstdint>

namespace tarnwell::gui {

struct Color32 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;  // premultiplied

  static constexpr Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
  static constexpr Color32 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {r, g, b, a};
  }
  // A straight colour at opacity a: each channel becomes x * a / 255, halves rounded up.
  static constexpr Color32 unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    auto m = [a](std::uint8_t x) { return static_cast<std::uint8_t>((x * a * 2 + 255) / 510); };
    return {m(r), m(g), m(b), a};
  }
  static constexpr Color32 hex(std::uint32_t rrggbb) {
    return rgb(static_cast<std::uint8_t>(rrggbb >> 16), static_cast<std::uint8_t>(rrggbb >> 8),
               static_cast<std::uint8_t>(rrggbb));
  }
  static constexpr Color32 hex_alpha(std::uint32_t rrggbb, std::uint8_t a) {
    return unmultiplied(static_cast<std::uint8_t>(rrggbb >> 16), static_cast<std::uint8_t>(rrggbb >> 8),
                        static_cast<std::uint8_t>(rrggbb), a);
  }
  static constexpr Color32 transparent() { return {0, 0, 0, 0}; }
  static constexpr Color32 white() { return {255, 255, 255, 255}; }

  // Every channel (alpha too) times f, as a premultiplied colour fades.
  Color32 gamma_multiply(float f) const;

  friend constexpr bool operator==(Color32, Color32) = default;
};

// ImGui's renderer blends with straight alpha (src * a + dst * (1 - a)), so a premultiplied
// colour is divided by its alpha before it goes into a vertex: x' = x * 255 / a, rounded,
// kept within 0..255. Drawing a straight colour that way into a framebuffer cleared to
// transparent black leaves premultiplied pixels in it again, which is what the screenshot
// path reads back. Alpha 0 gives transparent black.
std::uint32_t to_imgui(Color32 c);

}  // namespace tarnwell::gui
