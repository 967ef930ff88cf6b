#include "tarnwell/gui/screens/page_layout.h"

#include <algorithm>
#include <cmath>

namespace tarnwell::gui::screens::layout {

namespace {

// A child whose layout starts at (x, y) with the width; tall enough for anything, since
// the parent's clip (not the child's rectangle) bounds what it paints.
Region open_child(const Region& region, float x, float y, float width) {
  return region.child(Rect{{x, y}, {x + std::max(width, 0.0f), y + 1.0e6f}}, region.clip_rect());
}

}  // namespace

float gap_points(float n) { return std::round(n * ui_scale() * 32.0f) / 32.0f; }

void gap(Region& region, float n) { region.add_space(gap_points(n)); }

void framed(Region& region, const Margin& m, float column_width, const Step& step) {
  region.add_space(m.top);
  const ImVec2 at = region.cursor();
  Region inner = open_child(region, at.x + m.left, at.y, column_width);
  step(inner);
  region.allocate_exact_size({m.left + column_width + m.right, inner.used_height() + m.bottom}, Sense::Hover);
}

void framed(Region& region, const Margin& m, const Step& step) {
  framed(region, m, region.available_width() - m.left - m.right, step);
}

void with_width(Region& region, float width, const Step& step) {
  const ImVec2 at = region.cursor();
  Region inner = open_child(region, at.x, at.y, width);
  step(inner);
  region.allocate_exact_size({std::max(width, 0.0f), inner.used_height()}, Sense::Hover);
}

}  // namespace tarnwell::gui::screens::layout
