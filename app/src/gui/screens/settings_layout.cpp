/*
 * Lays out content in child regions with practically unlimited height, then claims the height
 * actually used in the parent, so later content starts below it.
 */
#include "tarnwell/gui/screens/settings_layout.h"

#include <cmath>

namespace tarnwell::gui::screens::settings {

namespace {
constexpr float unbounded = 1.0e6f;
}

// Rounds the scaled gap to 1/32: 7 at scale 1.15 is 8.05 and becomes 8.0625.
void gap(Region& region, float n) { region.add_space(std::round(n * ui_scale() * 32) / 32); }

// The body also receives the full page width, margins included.
void framed_page(Region& region, Margin m, const std::function<void(Region&, float)>& body) {
  const float page_width = region.available_width();
  region.add_space(m.top);
  const ImVec2 at = region.cursor();
  const float inner_width = page_width - m.left - m.right;
  Region inner = region.child(Rect{{at.x + m.left, at.y}, {at.x + m.left + inner_width, at.y + unbounded}},
                              region.clip_rect());
  body(inner, page_width);
  region.allocate_exact_size({page_width, inner.used_height() + m.bottom}, Sense::Hover);
}

void within_width(Region& region, float width, const std::function<void(Region&)>& body) {
  const ImVec2 at = region.cursor();
  Region inner = region.child(Rect{at, {at.x + width, at.y + unbounded}}, region.clip_rect());
  body(inner);
  region.allocate_exact_size({width, inner.used_height()}, Sense::Hover);
}

}  // namespace tarnwell::gui::screens::settings
