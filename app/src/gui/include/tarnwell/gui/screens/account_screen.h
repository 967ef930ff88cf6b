#pragma once
// The account screen's body and the texts it derives from the application each frame.
#include <string>
#include <string_view>

#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::account {

// The body, drawn at the given width inside the page frame.
void show(App& app, Region& region, float width);

// The profile's e-mail when it has one (even empty), else the remembered one, else "".
std::string account_email(const App& app);
// The part before the first "@" (all of it without one); "—" when that is empty.
std::string display_name(std::string_view email);
// The profile plan's name when not empty, else "Free".
std::string plan_name(const App& app);
// The plan card's description for a paying account: the plan text or "Unknown", its
// first character in upper case.
std::string premium_description(const App& app);
// The first character of the text in upper case (full mapping), the rest unchanged.
std::string capitalise_first(std::string_view text);

}  // namespace tarnwell::gui::screens::account
