#pragma once
// What the sidebar and the compact tab bar show: their items with badges, which item is
// active for the current screen, and the promotion card above the sidebar's status line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/screen.h"

namespace tarnwell::gui {

struct NavItem {
  Screen screen;
  std::string_view icon;
  std::string label;                    // in the UI language
  std::optional<std::string> section;   // drawn above the item
  std::optional<std::string> badge;     // drawn at the item's right end
};

// The sidebar's six items with their badges, in order.
std::vector<NavItem> sidebar_items(const App& app);
// The five tabs of the compact layout, in order; tabs carry no badges.
std::vector<NavItem> tab_items(const App& app);

// An item is active on its own screen; Settings also on Route and Bypass, Support also on
// a request and a new request.
bool nav_item_active(const Screen& item, const Screen& current);

// Badges: the number of countries when above 0; the number of devices whenever the list
// is loaded (0 included); the requests not "closed" when loaded and above 0.
std::optional<std::string> servers_badge(const App& app);
std::optional<std::string> devices_badge(const App& app);
std::optional<std::string> support_badge(const App& app);

// The sidebar's plan label: the profile's plan name when it has one, else "Free".
std::string sidebar_plan_label(const App& app);

enum class PromoCase : std::uint8_t { Premium, Trial, Upgrade };
// Premium users see their plan; free users the trial banner while the plans are not
// loaded or one of them offers "trial"; everyone else the upgrade offer.
PromoCase promo_case(const App& app);

// The promotion card of the sidebar S, its bottom 46 above the content's bottom; drawn
// only when its top lies more than 8 below list_bottom. A click opens the plans or, in
// the trial case, starts the trial. Returns whether it was drawn.
bool promo_card(App& app, Region& region, const Rect& sidebar, const Rect& content, float list_bottom);

}  // namespace tarnwell::gui
