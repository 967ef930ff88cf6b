/*
 * Declares the screen's body and its footer as separate calls, each given its width by the caller.
 */
#pragma once
// Redeeming a code.
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::redeem {

void show(App& app, Region& region, float width);
void footer(App& app, Region& region, float width);

}  // namespace tarnwell::gui::screens::redeem
