#pragma once
// Small layout steps the account, payment and redeem screens share.
#include <cmath>

#include "tarnwell/gui/region.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::screens {

// n x scale, taken to the nearest 1/32 point.
inline float gap(float n) { return std::round(n * ui_scale() * 32.0f) / 32.0f; }
inline void space(Region& region, float n) { region.add_space(gap(n)); }

// Runs the step in a region of the given width that starts at the cursor and grows with
// what it allocates (clipped as the parent is), then takes its height from the parent.
template <class Step>
void within_width(Region& region, float width, Step&& step) {
  const ImVec2 at = region.cursor();
  Region inner = region.child(Rect{at, {at.x + width, at.y + 1.0e6f}}, region.clip_rect());
  step(inner);
  region.allocate_exact_size({width, inner.used_height()}, Sense::Hover);
}

// The page frame of a body or footer: the inner margins around a column of width w that
// starts after the left margin; the region grows by the whole framed height.
template <class Step>
void framed(Region& region, Margin margin, float w, Step&& step) {
  region.add_space(margin.top);
  const ImVec2 at = region.cursor();
  Region inner = region.child(Rect{{at.x + margin.left, at.y}, {at.x + margin.left + w, at.y + 1.0e6f}},
                              region.clip_rect());
  step(inner);
  region.allocate_exact_size({margin.left + w + margin.right, inner.used_height() + margin.bottom}, Sense::Hover);
}

}  // namespace tarnwell::gui::screens
