// The route screen: its look in both languages and themes, what a click on a card or on
// the home-country row changes, saves and queues, and the Continue button.
#include <gtest/gtest.h>

#include "settings_pages.h"
#include "tarnwell/gui/screens/route.h"
#include "tarnwell/gui/screens/route_parts.h"

namespace tarnwell::gui::testing {
namespace {

namespace route = screens::route;

struct RoutePage {
  explicit RoutePage(SceneOptions options, PageShape shape = {})
      : page(shape, std::move(options), framed_body({24, 24, 32, 16}, rects, route::show),
             PageStep(route::footer_page)) {
    page.frame();
  }
  route::BodyRects rects;
  PageScene page;
};

TEST(RouteScreen, LooksInBothLanguagesAndThemes) {
  for (const char* screen : {"route", "route-all"}) {
    for (const Look& look : all_looks()) {
      SCOPED_TRACE(std::string(screen) + "-" + look.suffix());
      PageScene page({look.compact, 560, look.compact ? 720.0f : 560.0f}, {.dark = look.dark, .lang = look.lang, .fixture_screen = screen},
                     PageStep(route::page), PageStep(route::footer_page));
      ASSERT_TRUE(page.scene().error().empty()) << page.scene().error();
      EXPECT_TRUE(matches_golden(std::string(screen) + "-" + look.suffix(), page.render()));
    }
  }
}

enum class Target { SplitCard, AllCard, HomeRow };

struct ModeCase {
  const char* name;
  const char* fixture;  // "route" starts in split routing, "route-all" in all traffic
  bool connected;
  Target target;
  bool split_after;
  bool saved;
  bool applied;
  bool dialog_opened;
};

// A change of mode is saved in the frame of the click and, only while connected, applied
// with exactly one ApplyRouting; a click on the selected mode changes nothing; the home
// row opens the dialog and also switches an all-traffic mode to split routing.
TEST(RouteScreen, AClickSavesAndAppliesAModeChange) {
  const ModeCase cases[] = {
      {"all traffic while connected", "route", true, Target::AllCard, false, true, true, false},
      {"all traffic while disconnected", "route", false, Target::AllCard, false, true, false, false},
      {"all traffic again", "route-all", true, Target::AllCard, false, false, false, false},
      {"split card again", "route", true, Target::SplitCard, true, false, false, false},
      {"split card from all traffic", "route-all", true, Target::SplitCard, true, true, true, false},
      {"home row in split routing", "route", true, Target::HomeRow, true, false, false, true},
      {"home row from all traffic", "route-all", true, Target::HomeRow, true, true, true, true},
      {"home row from all traffic, disconnected", "route-all", false, Target::HomeRow, true, true, false, true},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RoutePage r({.fixture_screen = c.fixture, .connected = c.connected});
    ASSERT_EQ(r.page.app().conn.connected(), c.connected);
    const Rect split = r.rects.split.card;
    switch (c.target) {
      // The top of the split card, clear of the home row.
      case Target::SplitCard: r.page.click_at({split.center().x, split.min.y + 20}); break;
      case Target::AllCard: r.page.click(r.rects.all.card); break;
      case Target::HomeRow: r.page.click(r.rects.split.home_row); break;
    }
    App& app = r.page.app();
    EXPECT_EQ(app.config.bypass_enabled, c.split_after);
    ASSERT_EQ(r.page.saves().size(), c.saved ? 1u : 0u);
    if (c.saved) {
      EXPECT_EQ(r.page.saves()[0].bypass_enabled, c.split_after);
    }
    const auto sent = r.page.sent();
    EXPECT_EQ(count_kind(sent, "RefreshRoutingList"), 0u);
    ASSERT_EQ(sent.size(), c.applied ? 1u : 0u);
    if (c.applied) {
      const auto* apply = std::get_if<backend::command::ApplyRouting>(&sent[0]);
      ASSERT_NE(apply, nullptr);
      EXPECT_EQ(apply->routing, app.services().routing.routing_lists(app.config, app.routing_list.value_or(""),
                                                                    app.routing_rules));
    }
    EXPECT_EQ(app.picker_search.has_value(), c.dialog_opened);
    if (c.dialog_opened) {
      EXPECT_EQ(*app.picker_search, "");
    }
  }
}

TEST(RouteScreen, InScreenshotModeAModeChangeWritesNoFile) {
  RoutePage r({.fixture_screen = "route"});
  r.page.app().screenshot = ScreenshotOptions{};
  r.page.click(r.rects.all.card);
  EXPECT_FALSE(r.page.app().config.bypass_enabled);
  EXPECT_TRUE(r.page.saves().empty());
}

TEST(RouteScreen, ContinueLeadsToSettings) {
  PageScene page({}, {.fixture_screen = "route"}, PageStep(route::footer_page));
  page.frame();
  // The button is the footer's only control: 14 points below its top, as wide as the page
  // less its margins.
  page.click_at({page_width({}) / 2, 14 * 0.875f + 10});
  EXPECT_EQ(page.app().screen, Screen::of(Screen::Kind::Settings));
  EXPECT_TRUE(page.sent().empty());
}

// The whole window on the routing, bypass and settings screens, as the screenshot mode draws
// them: the frame, the sidebar or the tab bar, and the page in its card.
TEST(SettingsScreens, WholeWindow) {
  struct Case {
    const char* screen;
    const char* layout;
    ImVec2 size;
    bool dark;
    i18n::Lang lang;
  };
  for (const char* screen : {"route", "route-all", "bypass", "settings"}) {
    for (const Case& c : {Case{screen, "wide", {1120, 760}, false, i18n::Lang::En},
                          Case{screen, "compact", {420, 760}, true, i18n::Lang::Ru}}) {
      const std::string name = std::string(c.screen) + "-window-" + c.layout;
      SCOPED_TRACE(name);
      Scene scene({.size = c.size, .dark = c.dark, .lang = c.lang, .fixture_screen = c.screen});
      ASSERT_TRUE(scene.error().empty()) << scene.error();
      EXPECT_TRUE(matches_golden(name, scene.render_ui()));
    }
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
