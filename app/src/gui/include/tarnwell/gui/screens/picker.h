#pragma once
// The home-country dialog, drawn over the whole window while picker_search is present.
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/context.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui {

// Called once per frame by the window frame after the page and before the toasts; the
// rectangle is the whole window, title strip included.
void home_country_modal(App& app, Context& ctx, const Rect& window, bool compact);

}  // namespace tarnwell::gui
