#pragma once
// Layout steps the settings, route and bypass pages share.
#include <functional>

#include "tarnwell/gui/region.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::screens::settings {

// A vertical gap of n points at the UI scale, taken to the nearest 1/32 point.
void gap(Region& region, float n);

// Fixes the page to the region's available width and runs body inside the margins, with
// no fill; body gets the page width. What the body paints may spill into the margins
// (halos, glows), so its clip is the region's.
void framed_page(Region& region, Margin margins, const std::function<void(Region& inner, float page_width)>& body);

// A child region of the given width at the region's cursor, for a body whose maximum
// width is fixed; the region then takes the height the child used.
void within_width(Region& region, float width, const std::function<void(Region& inner)>& body);

}  // namespace tarnwell::gui::screens::settings
