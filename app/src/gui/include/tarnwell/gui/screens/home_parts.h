#pragma once
// Pieces of the home screen that both layouts draw.
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/styled_text.h"

namespace tarnwell::gui::screens::home {

// The current-server card's contents in its inner rectangle (the caller paints the card
// and handles its click).
void server_card(const App& app, const Region& region, const Rect& inner);

// The uptime line centred on x, its baselines at line_y + 4.5.
void uptime(const App& app, const Region& region, float centre_x, float line_y);

// Where a text placed with its baseline at y has its top.
float top_for_baseline(Context& ctx, const StyledText& text, float baseline_y);

}  // namespace tarnwell::gui::screens::home
