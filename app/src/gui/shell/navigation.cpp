// The items of the sidebar and the tab bar, their badges and the active-item rule.
#include "tarnwell/gui/navigation.h"

#include <algorithm>
#include <string>

#include "i18n/i18n.h"

namespace tarnwell::gui {

namespace {

using SK = Screen::Kind;

// Badge and section start empty. sidebar_items fills them in afterwards, while tab_items leaves
// them so.
NavItem item(const App& app, SK kind, std::string_view icon, std::string_view label_key) {
  return NavItem{Screen::of(kind), icon, std::string(i18n::tr(app.ui_language, label_key)), std::nullopt, std::nullopt};
}

}  // namespace

std::optional<std::string> servers_badge(const App& app) {
  if (app.countries.empty()) return std::nullopt;
  return std::to_string(app.countries.size());
}

// A list that has no value yet gives no badge, but one that is present and empty gives "0", unlike
// servers_badge.
std::optional<std::string> devices_badge(const App& app) {
  const auto* list = app.devices.value();
  if (!list) return std::nullopt;
  return std::to_string(list->devices.size());
}

std::optional<std::string> support_badge(const App& app) {
  const auto* list = app.tickets.value();
  if (!list) return std::nullopt;
  // Any status other than exactly "closed" counts as open, so two unclosed tickets and one closed
  // give "2".
  const auto open = std::count_if(list->begin(), list->end(), [](const auto& t) { return t.status != "closed"; });
  if (open == 0) return std::nullopt;
  return std::to_string(open);
}

// Each back() refers to the item pushed just before it, so a badge or section line has to move
// together with its push_back.
std::vector<NavItem> sidebar_items(const App& app) {
  std::vector<NavItem> items;
  items.push_back(item(app, SK::Home, "house", "nav_home"));
  items.push_back(item(app, SK::Servers, "globe", "nav_servers"));
  items.back().badge = servers_badge(app);
  items.push_back(item(app, SK::Account, "user", "nav_account"));
  items.push_back(item(app, SK::Devices, "smartphone", "nav_devices"));
  items.back().badge = devices_badge(app);
  items.push_back(item(app, SK::Settings, "settings", "nav_settings"));
  items.push_back(item(app, SK::Support, "message-circle", "nav_support"));
  items.back().section = std::string(i18n::tr(app.ui_language, "sidebar_help"));
  items.back().badge = support_badge(app);
  return items;
}

// These five kinds are the ones tab_screen in frame.cpp accepts; a kind added to one list only
// would lose its tab or its tab bar.
std::vector<NavItem> tab_items(const App& app) {
  return {item(app, SK::Home, "house", "nav_home"), item(app, SK::Servers, "globe", "nav_servers"),
          item(app, SK::Settings, "settings", "nav_settings"), item(app, SK::Account, "user", "nav_account"),
          item(app, SK::Devices, "smartphone", "nav_devices")};
}

// Sub-pages keep their parent item lit: Route and Bypass light Settings, Ticket and NewTicket
// light Support.
bool nav_item_active(const Screen& item, const Screen& current) {
  if (item == current) return true;
  if (item.kind == SK::Settings) return current.kind == SK::Route || current.kind == SK::Bypass;
  if (item.kind == SK::Support) return current.kind == SK::Ticket || current.kind == SK::NewTicket;
  return false;
}

// A missing profile, a missing plan and an empty plan name all fall back to the translated free
// label.
std::string sidebar_plan_label(const App& app) {
  if (app.profile && app.profile->plan && !app.profile->plan->name.empty()) return app.profile->plan->name;
  return std::string(i18n::tr(app.ui_language, "plan_free"));
}

// The order decides: premium wins over any plan list, and a list without a value counts as Trial.
// Upgrade therefore needs a present list with no trial plan in it.
PromoCase promo_case(const App& app) {
  if (app.is_premium()) return PromoCase::Premium;
  const auto* plans = app.plans.value();
  if (!plans || screens::payment::find_trial_plan(*plans)) return PromoCase::Trial;
  return PromoCase::Upgrade;
}

}  // namespace tarnwell::gui
