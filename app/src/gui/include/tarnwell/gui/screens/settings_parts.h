#pragma once
// The body of the settings screen and the actions of its rows.
#include <optional>

#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::settings {

// Where each row was drawn; the service row only while it is shown.
struct BodyRects {
  Rect split_routing, custom_rules, adblock, language;
  std::optional<Rect> service;
};

BodyRects show(App& app, Region& region, float page_width);

// The ad-blocking switch: inverted, saved, and applied while connected.
void toggle_adblock(App& app);
// Install or remove the background service; ignored while an earlier request runs.
void toggle_service(App& app);
// System → English → Russian → System; the new language holds from this call on.
void cycle_language(App& app);

}  // namespace tarnwell::gui::screens::settings
