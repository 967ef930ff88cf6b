// The settings screen: routing, privacy and language rows. Each change is saved at once
// and, where it affects the tunnel, applied while connected.
#include "tarnwell/gui/screens/settings.h"

#include <string>

#include "i18n/i18n.h"
#include "tarnwell/gui/screens/page_layout.h"
#include "tarnwell/gui/screens/settings_parts.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::screens::settings {

namespace {

namespace cmd = backend::command;
using layout::gap;
using SK = Screen::Kind;
using widgets::RowTrailing;

std::string tr(const App& app, std::string_view key) { return std::string(i18n::tr(app.ui_language, key)); }

// An unset language, and any value other than the two known codes, shows as the system choice.
std::string_view language_detail_key(const std::optional<std::string>& language) {
  if (language == "en") return "lang_en";
  if (language == "ru") return "lang_ru";
  return "lang_system";
}

void section_label(App& app, Region& region, std::string_view key) {
  widgets::eyebrow(tr(app, key)).show(region);
  region.add_space(2);
}

// Remembers which row was clicked while the rows are being drawn; show acts on it afterwards.
enum class Click { None, SplitRouting, CustomRules, Adblock, Service, Language };

}  // namespace

void toggle_adblock(App& app) {
  app.config.adblock = !app.config.adblock;
  app.apply_settings(false);
}

// Takes its direction from service_installed, not from the saved wish in use_service. The wish is
// stored and saved before the command goes out, and service_busy blocks further clicks; it is not
// cleared here, since the command's outcome is not known yet.
void toggle_service(App& app) {
  if (app.service_busy) return;
  const bool install = !app.service_installed;
  app.service_busy = true;
  app.pending_service_action = install ? ServiceAction::Install : ServiceAction::Remove;
  app.config.use_service = install;
  // The hook is optional, so it is tested before the call.
  if (app.services().set_use_service) app.services().set_use_service(install);
  app.save_config();
  app.send(cmd::SetServiceInstalled{install});
}

// Steps from the system choice to English, then Russian, then back. Any other stored value also
// returns to the system choice, so the cycle cannot get stuck on it.
void cycle_language(App& app) {
  std::optional<std::string>& setting = app.config.language;
  if (!setting) {
    setting = "en";
    app.ui_language = i18n::Lang::En;
  } else if (*setting == "en") {
    setting = "ru";
    app.ui_language = i18n::Lang::Ru;
  } else {
    setting.reset();
    // Without the hook the system is taken as not preferring Russian, which gives English.
    const bool russian = app.services().system_prefers_russian && app.services().system_prefers_russian();
    app.ui_language = russian ? i18n::Lang::Ru : i18n::Lang::En;
  }
  app.save_config();
  // The config keeps the choice, while the command carries the language it resolves to. With the
  // setting cleared on a Russian system, no language is stored but "ru" is sent.
  app.send(cmd::SetLanguage{app.ui_language == i18n::Lang::Ru ? "ru" : "en"});
  // Plan names and prices come in the service's language.
  app.plans.reset();
  app.send(cmd::RefreshAccount{});
}

// Expects the page width before margins and takes off 20 scaled units for each side: 600 at scale
// 1.5 gives rows of 540. The returned rectangles tell the caller where each row landed.
BodyRects show(App& app, Region& region, float page_width) {
  const float s = ui_scale();
  const float w = page_width - 40 * s;
  BodyRects rects;
  Click click = Click::None;
  layout::with_width(region, w, [&](Region& r) {
    using Style = widgets::ChipStyle;
    auto row = [&](Click which, std::string_view icon, std::string_view key, std::optional<std::string> detail,
                   const RowTrailing& trailing) {
      // The view points into this call's own detail string, which lives until the row has been
      // drawn.
      const std::optional<std::string_view> d = detail ? std::optional<std::string_view>(*detail) : std::nullopt;
      const Response response = account::action_row(r, w, icon, tr(app, key), d, Style::Accent, trailing);
      if (response.clicked) click = which;
      return response.rect;
    };
    const float title_size = 26 * s;
    // Letter spacing follows the font size, so it keeps its proportion at every scale; at size 26
    // it is -0.52.
    StyledText(tr(app, "settings_title"), FontFamily::Jk800, title_size, palette()[8], -0.02f * title_size).show(r);
    gap(r, 16);
    gap(r, 6);
    section_label(app, r, "section_routing");
    rects.split_routing = row(Click::SplitRouting, "split2", "settings_split_routing",
                              tr(app, app.config.bypass_enabled ? "on" : "off"), RowTrailing::chevron());
    // Domains and address ranges count together: 3 domains and 2 ranges show as 5.
    rects.custom_rules =
        row(Click::CustomRules, "hash", "settings_custom_rules",
            std::to_string(app.config.custom_domains.size() + app.config.custom_cidrs.size()), RowTrailing::chevron());
    gap(r, 16);
    section_label(app, r, "section_privacy");
    rects.adblock = row(Click::Adblock, "ban", "settings_ad_block", std::nullopt, RowTrailing::toggle(app.config.adblock));
    // The row is left out only when the service is wanted but not installed; rects.service then
    // keeps its default value. While work is under way the row shows a status text and loses its
    // chevron.
    if (app.service_installed || !app.config.use_service) {
      rects.service = row(Click::Service, "shield",
                          app.service_installed ? "settings_service_remove" : "settings_service_install",
                          app.service_busy ? std::optional<std::string>(tr(app, "service_working")) : std::nullopt,
                          app.service_busy ? RowTrailing::nothing() : RowTrailing::chevron());
    }
    gap(r, 16);
    section_label(app, r, "section_general");
    rects.language = row(Click::Language, "languages", "settings_language",
                         tr(app, language_detail_key(app.config.language)), RowTrailing::chevron());
  });
  // The rows act after the last one is drawn, so the application does not change under them.
  switch (click) {
    case Click::None: break;
    case Click::SplitRouting: app.navigate(Screen::of(SK::Route)); break;
    case Click::CustomRules: app.navigate(Screen::of(SK::Bypass)); break;
    case Click::Adblock: toggle_adblock(app); break;
    case Click::Service: toggle_service(app); break;
    case Click::Language: cycle_language(app); break;
  }
  return rects;
}

// The width is read before framing because show subtracts the side margins itself; passing the
// inner width would subtract them twice.
void page(App& app, Region& region) {
  const float page_width = region.available_width();
  layout::framed(region, scaled_margin(20, 20, 16, 32), [&](Region& inner) { show(app, inner, page_width); });
}

}  // namespace tarnwell::gui::screens::settings
