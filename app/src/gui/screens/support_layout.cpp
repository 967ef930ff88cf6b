#include "tarnwell/gui/screens/support_layout.h"

#include <algorithm>
#include <cmath>

namespace tarnwell::gui::screens::layout {

float gap_points(float n) { return std::round(n * ui_scale() * 32.0f) / 32.0f; }

void gap(Region& region, float n) { region.add_space(gap_points(n)); }

namespace {

// A child whose layout starts at (x, y) with the width; tall enough for anything, since
// the parent's clip (not the child's rectangle) bounds what it paints.
Region open_child(const Region& region, float x, float y, float width) {
  const float bottom = std::max(region.max_rect().max.y, y) + 1e6f;
  return region.child(Rect{{x, y}, {x + std::max(width, 0.0f), bottom}}, region.clip_rect());
}

}  // namespace

void framed(Region& region, const Margin& m, const Step& step) {
  const ImVec2 at = region.cursor();
  const float outer = region.available_width();
  Region inner = open_child(region, at.x + m.left, at.y + m.top, outer - m.left - m.right);
  step(inner);
  region.allocate_exact_size({outer, m.top + inner.used_height() + m.bottom}, Sense::Hover);
}

void with_width(Region& region, float width, const Step& step) {
  const ImVec2 at = region.cursor();
  Region inner = open_child(region, at.x, at.y, width);
  step(inner);
  region.allocate_exact_size({std::max(width, 0.0f), inner.used_height()}, Sense::Hover);
}

}  // namespace tarnwell::gui::screens::layout
