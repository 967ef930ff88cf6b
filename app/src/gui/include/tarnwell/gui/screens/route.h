#pragma once
// The routing mode: everything through the tunnel, or split by the home country.
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::route {

void page(App& app, Region& region);         // margins 24, 24, 32, 16, scaled
void footer_page(App& app, Region& region);  // 24, 24, 14, 16

}  // namespace tarnwell::gui::screens::route
