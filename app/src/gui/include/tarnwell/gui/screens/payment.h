#pragma once
// Plans and checkout: the body with the plans and methods, the footer with the pay button
// and the waiting view.
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::payment {

void show(App& app, Region& region, float width);
void footer(App& app, Region& region, float width);

}  // namespace tarnwell::gui::screens::payment
