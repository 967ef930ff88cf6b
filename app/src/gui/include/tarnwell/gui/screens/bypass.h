#pragma once
// Custom bypass rules: domains and address ranges that skip the tunnel.
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::bypass {

void page(App& app, Region& region);
void footer(App& app, Region& region);

}  // namespace tarnwell::gui::screens::bypass
