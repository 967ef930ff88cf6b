#include "tarnwell/gui/components/power_button.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "tarnwell/gui/theme.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::components {

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// A blurred copy of the disc's bounding square, rounded into a circle, moved down by dy.
void shadow(const Painter& painter, ImVec2 c, float r, float dy, float blur, Color32 color) {
  dy = std::clamp(dy, -128.0f, 127.0f);
  blur = std::clamp(blur, 0.0f, 255.0f);
  const Rect square{{c.x - r, c.y - r + dy}, {c.x + r, c.y + r + dy}};
  painter.rect_blurred(square, std::clamp(std::round(r), 0.0f, 255.0f), blur, color);
}

void paint_halo(const Painter& painter, ImVec2 c, const Halo& h) { painter.circle_stroke(c, h.radius, h.width, h.color); }

}  // namespace

Halo pulse_halo(float t, float base_radius, Color32 color) {
  float rem = std::fmod(t, 2.2f);
  if (rem < 0) rem += 2.2f;
  const float phase = rem / 2.2f;
  const float e = 1 - (1 - phase) * (1 - phase);
  const float grow = 0.95f + 0.2f * e;
  return {base_radius * grow, 2 * grow, color.gamma_multiply(0.8f * (1 - e))};
}

void power_button(const Region& region, const Rect& rect, std::uint8_t phase, bool hovered) {
  const Palette& p = palette();
  const Painter& painter = region.painter();
  const float t = static_cast<float>(region.ctx().time());
  const float s = ui_scale();
  const ImVec2 c = rect.center();
  const float r = rect.width() / 2;
  const float side = std::round(0.28f * rect.width());
  const Rect icon_rect{{c.x - side / 2, c.y - side / 2}, {c.x + side / 2, c.y + side / 2}};

  if (phase == 0) {
    shadow(painter, c, r, 8 * s, 24 * s, p[37]);
    shadow(painter, c, r, 2, 4 * s, Color32::premultiplied(1, 0, 2, 10));
    painter.circle_filled(c, r - 1, hovered ? p[19] : p[29]);
    painter.circle_stroke(c, r - 2, 2, p[16]);  // the outline lies inside the disc's edge
    widgets::icon(region, "power", icon_rect, p[14]);
    return;
  }

  if (phase == 1) {
    shadow(painter, c, r, 12 * s, 32 * s, p[38]);
    widgets::paint_radial_disc(painter, c.x, c.y, r,
                               {{{0.0f, Color32::hex(0xB5A5F6)}, {0.6f, Color32::hex(0x8B74F0)},
                                 {1.0f, Color32::hex(0x6B4FE8)}}});
    const float track = r + 6 * s - 1.5f;
    painter.circle_stroke(c, track, 3 * s, p[5]);
    std::array<ImVec2, 21> arc;
    const float a0 = 2 * pi * t - 3 * pi / 4;
    for (std::size_t k = 0; k < arc.size(); ++k) {
      const float a = a0 + static_cast<float>(k) / 20.0f * (pi / 2);
      arc[k] = {c.x + std::cos(a) * track, c.y + std::sin(a) * track};
    }
    painter.polyline(arc, false, 3 * s, p[0]);
    widgets::icon(region, "power", icon_rect, Color32::white());
    region.ctx().request_repaint();
    return;
  }

  paint_halo(painter, c, pulse_halo(t, r + 18 * s - 1, p[4]));
  paint_halo(painter, c, pulse_halo(t - 0.5f, r + 36 * s - 1, p[5]));
  shadow(painter, c, r, 24 * s, 60 * s, p[39]);
  widgets::paint_radial_disc(painter, c.x, c.y, r,
                             {{{0.0f, Color32::hex(0x8B74F0)}, {0.6f, Color32::hex(0x5B3FE4)},
                               {1.0f, Color32::hex(0x4A32C4)}}});
  widgets::icon(region, "power", icon_rect, Color32::white());
  region.ctx().request_repaint();
}

}  // namespace tarnwell::gui::components
