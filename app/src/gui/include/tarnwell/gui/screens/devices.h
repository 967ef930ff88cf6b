#pragma once
// The devices of the account.
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::devices {

// The framed page (margins 20, 20, 16, 32, scaled).
void page(App& app, Region& region);

}  // namespace tarnwell::gui::screens::devices
