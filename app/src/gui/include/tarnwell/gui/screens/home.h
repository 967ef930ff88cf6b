#pragma once
// The home screen: connection status with the power button, plan, traffic, quick connect.
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::home {

// The wide content pane for Home and Servers (Servers draws the server grid instead).
void show(const Rect& pane, const Screen& screen, App& app, Region& region);
// The compact body, inside the compact page frame (margins 20, 20, 16, 20).
void show_compact(App& app, Region& region);

}  // namespace tarnwell::gui::screens::home
