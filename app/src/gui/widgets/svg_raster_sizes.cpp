#include "tarnwell/gui/widgets/svg_raster_sizes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "tarnwell/gui/widgets/icons.h"

namespace tarnwell::gui::widgets {

namespace {

constexpr std::array<float, 2> ui_scales{1.0f, 0.875f};
constexpr std::array<float, 5> densities{1.0f, 1.25f, 1.5f, 1.75f, 2.0f};

// The sides in points at a UI scale of 1 at which the screens draw icons (squares, and
// the few that are drawn a half point off square). Each is taken at every UI scale.
constexpr float icon_sides[] = {
    11,  // route: favourite star
    12,  // support list clock, button chip icon
    13,  // payment: shield note
    14,  // bandwidth card, route chevron, support form clock, bypass shield, ticket avatar glyph
    15,  // ticket check, servers signal, buttons with text of 12 points
    16,  // chrome and promo marks, devices copy, payment gift, bypass plus/row/remove
    17,  // buttons with text of 14 points
    18,  // sidebar, chevrons, action rows, leading/trailing button icons, bypass badge
    19,  // ticket send
    20,  // home bell, account refresh
    22,  // home globe, plan crown
    24,  // tab bar, route options, payment method tiles
    26,  // redeem ticket
    28,  // payment method tiles with own colours
    32,  // sidebar brand
    34,  // home brand
    40,  // login brand
    53,  // power button of 188 points (wide home): 0.28 of its width, rounded
    56,  // login logo
    62,  // power button of 220 points (compact home)
};

// Widths in points of the flags at a UI scale of 1 (4:3, the height rounded to points).
constexpr float flag_widths[] = {
    16,  // home recent countries
    20,  // servers tiles
    22,  // route: the chosen country
    24,  // home: the current country
    26,  // picker rows
};

// A rectangle of v points lands on whole pixels wherever it lies: v x ppp pixels when that
// is whole, else its floor or its ceiling depending on the position.
std::vector<int> pixel_extents(float v, float ppp) {
  const float px = v * ppp;
  const int lo = static_cast<int>(std::floor(px)), hi = static_cast<int>(std::ceil(px));
  if (lo == hi) return {lo};
  return {lo, hi};
}

std::vector<PixelSize> build(bool flags) {
  std::set<PixelSize> sizes;
  for (float ppp : densities)
    for (float s : ui_scales) {
      if (flags) {
        for (float w : flag_widths)
          for (int pw : pixel_extents(w * s, ppp))
            for (int ph : pixel_extents(std::round(0.75f * w * s), ppp)) sizes.insert({pw, ph});
      } else {
        for (float side : icon_sides)
          for (int pw : pixel_extents(side * s, ppp))
            for (int ph : pixel_extents(side * s, ppp)) sizes.insert({pw, ph});
      }
    }
  return {sizes.begin(), sizes.end()};
}

}  // namespace

std::span<const float> raster_ui_scales() { return ui_scales; }

std::span<const float> raster_pixels_per_point() { return densities; }

std::span<const PixelSize> icon_raster_sizes() {
  static const std::vector<PixelSize> sizes = build(false);
  return sizes;
}

std::span<const PixelSize> flag_raster_sizes() {
  static const std::vector<PixelSize> sizes = build(true);
  return sizes;
}

std::vector<SvgRasterRequest> svg_raster_requests() {
  std::vector<SvgRasterRequest> out;
  auto add_icon = [&](std::string name, std::span<const unsigned char> svg) {
    for (const PixelSize& size : icon_raster_sizes()) out.push_back({name, svg, size});
  };
  // An icon may have a light and a dark document (the brand mark has): both are drawn.
  for (std::string_view name : icon_names()) {
    const auto light = icon_document(name, false), dark = icon_document(name, true);
    if (light) add_icon("icon:" + std::string(name), *light);
    if (dark && (!light || !std::ranges::equal(*light, *dark))) add_icon("icon:" + std::string(name) + "-dark", *dark);
  }
  for (std::string_view code : flag_codes())
    if (auto doc = flag_document(code))
      for (const PixelSize& size : flag_raster_sizes()) out.push_back({"flag:" + std::string(code), *doc, size});
  return out;
}

}  // namespace tarnwell::gui::widgets
