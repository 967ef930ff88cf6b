#pragma once
// The gradient plan panel shared by the home and account screens, and the compact home
// screen's plan card (premium, upgrade or trial face).
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::widgets {

// A highlight disc given like a positioned box: offsets of its bounding square from the
// panel's right and top edges (negative values reach outside) and its diameter.
struct BadgeDisc {
  float dx = 0, dy = 0, diameter = 0;
};

// The brand-gradient panel with an optional glow below it and a faint disc clipped to it.
void plan_badge(const Region& region, const Rect& rect, float corner_radius, bool shadow, BadgeDisc disc);

}  // namespace tarnwell::gui::widgets

namespace tarnwell::gui::screens::home {

// Allocates the plan card, width wide, from the region's layout and runs its face's
// action when clicked.
Response plan_card(App& app, Region& region, float width);

}  // namespace tarnwell::gui::screens::home
