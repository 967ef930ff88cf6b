// The settings screen in a scene: its look, the rows that lead on, the ad-blocking switch,
// the background-service row and the language cycle, with what each saves and queues.
#include <gtest/gtest.h>

#include "settings_pages.h"
#include "tarnwell/gui/screens/settings.h"
#include "tarnwell/gui/screens/settings_parts.h"

namespace tarnwell::gui::testing {
namespace {

namespace settings = screens::settings;
namespace cmd = backend::command;

// Scaled by 0.875, the 640-point card is 560 wide; the height of 480 is not scaled.
constexpr PageShape wide{false, 640, 480};

// A settings page already drawn once when the constructor returns, so its rectangles are ready to
// click. Each later frame writes them again through a reference to rects, so an object of this
// type must stay where it was built.
struct SettingsPage {
  explicit SettingsPage(SceneOptions options, PageShape shape = wide,
                        const std::function<void(App&)>& prepare = nullptr)
      : page(shape, with_fixture(std::move(options)), framed_body({20, 20, 16, 32}, rects, settings::show)) {
    // Runs before the first frame, because that frame decides which rows have a rectangle; the
    // service row may have none.
    if (prepare) prepare(page.app());
    page.frame();
  }
  static SceneOptions with_fixture(SceneOptions o) {
    o.fixture_screen = "settings";
    return o;
  }
  // Declared ahead of page, so that it outlives the body that page holds, which refers to it.
  settings::BodyRects rects;
  PageScene page;
};

// Counts the pixels where at least one of the four channels is off by more than 8, each pixel
// once. Different sizes give one more than the pixel count of the first image, so 2 by 2 against 3
// by 2 gives 5, never 0.
std::size_t differing_pixels(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return a.rgba.size() / 4 + 1;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4)
    for (std::size_t c = 0; c < 4; ++c)
      if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > 8) {
        ++n;
        break;
      }
  return n;
}

TEST(SettingsScreen, LooksInBothLanguagesAndThemes) {
  for (const Look& look : all_looks()) {
    SCOPED_TRACE(look.suffix());
    // Draws settings::page with its own margins, where SettingsPage frames settings::show to get
    // at the row rectangles.
    PageScene page({look.compact, 640, look.compact ? 480.0f : 460.0f}, {.dark = look.dark, .lang = look.lang, .fixture_screen = "settings"},
                   PageStep(settings::page));
    ASSERT_TRUE(page.scene().error().empty()) << page.scene().error();
    EXPECT_TRUE(matches_golden("settings-" + look.suffix(), page.render()));
  }
}

// The service row while its request runs: the working text and no chevron. With both
// lists empty the custom-rules row reads 0.
TEST(SettingsScreen, ShowsTheServiceRowWhileItIsBusy) {
  for (const Look& look : {Look{i18n::Lang::En, false, false}, Look{i18n::Lang::Ru, true, true}}) {
    SCOPED_TRACE(look.suffix());
    SettingsPage s({.dark = look.dark, .lang = look.lang}, {look.compact, 640, look.compact ? 560.0f : 520.0f}, [](App& app) {
      app.service_installed = true;
      app.service_busy = true;
      app.config.custom_domains.clear();
      app.config.custom_cidrs.clear();
    });
    EXPECT_TRUE(matches_golden("settings-service-busy-" + look.suffix(), s.page.render()));
  }
}

// The scene keeps drawing the settings body whatever app.screen says, so the second row can be
// clicked after the first has led to Route. Moving between screens must neither save nor queue
// anything.
TEST(SettingsScreen, TheFirstRowsLeadToTheirScreens) {
  SettingsPage s({});
  s.page.click(s.rects.split_routing);
  EXPECT_EQ(s.page.app().screen, Screen::of(Screen::Kind::Route));
  s.page.click(s.rects.custom_rules);
  EXPECT_EQ(s.page.app().screen, Screen::of(Screen::Kind::Bypass));
  EXPECT_TRUE(s.page.saves().empty());
  EXPECT_TRUE(s.page.sent().empty());
}

// The config is saved in both cases, but the routing goes to the backend only with a connection
// up. The switch has to start on, or the click would turn it on instead.
TEST(SettingsScreen, TheAdBlockingSwitchSavesAndAppliesOnlyWhileConnected) {
  for (bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "connected" : "disconnected");
    SettingsPage s({.connected = connected});
    App& app = s.page.app();
    ASSERT_TRUE(app.config.adblock);
    s.page.click(s.rects.adblock);
    EXPECT_FALSE(app.config.adblock);
    ASSERT_EQ(s.page.saves().size(), 1u);
    EXPECT_FALSE(s.page.saves()[0].adblock);
    const auto sent = s.page.sent();
    ASSERT_EQ(sent.size(), connected ? 1u : 0u);
    if (connected) {
      const auto* apply = std::get_if<cmd::ApplyRouting>(&sent[0]);
      ASSERT_NE(apply, nullptr);
      EXPECT_FALSE(apply->routing.adblock);
    }
  }
}

struct ServiceCase {
  const char* name;
  bool installed;
  bool use_service;
  bool shown;
};

// The row is hidden while the service is missing and the user lets connects install it;
// a click asks for the opposite of what is there, once, whatever the clicks that follow
// before the answer.
TEST(SettingsScreen, TheServiceRowInstallsOrRemovesOnce) {
  const ServiceCase cases[] = {
      {"installed: remove", true, true, true},
      {"not installed, not used: install", false, false, true},
      {"not installed, used by connects: hidden", false, true, false},
  };
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsPage s({}, wide, [&](App& app) {
      app.service_installed = c.installed;
      app.config.use_service = c.use_service;
    });
    App& app = s.page.app();
    ASSERT_EQ(s.rects.service.has_value(), c.shown);
    if (!c.shown) continue;
    // Copied, since the frames drawn by the first click replace s.rects; the second click must
    // land on the same spot.
    const Rect row = *s.rects.service;
    s.page.click(row);
    s.page.click(row);
    const auto sent = s.page.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto* set = std::get_if<cmd::SetServiceInstalled>(&sent[0]);
    ASSERT_NE(set, nullptr);
    // An installed service gives install false, ServiceAction::Remove and use_service false; a
    // missing one gives true, ServiceAction::Install and true. The preference changes before any
    // answer comes, and both clicks together make one save.
    EXPECT_EQ(set->install, !c.installed);
    EXPECT_TRUE(app.service_busy);
    EXPECT_EQ(app.pending_service_action, c.installed ? ServiceAction::Remove : ServiceAction::Install);
    EXPECT_EQ(app.config.use_service, !c.installed);
    EXPECT_EQ(s.page.scene().world.use_service_flags.back(), !c.installed);
    ASSERT_EQ(s.page.saves().size(), 1u);
    EXPECT_EQ(s.page.saves()[0].use_service, !c.installed);
  }
}

// An absent setting means System, but the other two fields are concrete: on a Russian system the
// third step stores nothing, shows Russian and sends "ru".
struct LanguageStep {
  std::optional<std::string> setting_after;
  i18n::Lang ui_after;
  const char* sent_language;
};

// System → English → Russian → System, each click saved and told to the backend, with the
// plans dropped so they come again in the new language.
TEST(SettingsScreen, TheLanguageRowCyclesThroughSystemEnglishAndRussian) {
  for (bool system_russian : {false, true}) {
    SCOPED_TRACE(system_russian ? "Russian system" : "English system");
    SettingsPage s({}, wide, [&](App& app) {
      app.services().system_prefers_russian = [system_russian] { return system_russian; };
    });
    App& app = s.page.app();
    ASSERT_FALSE(app.config.language.has_value());
    const i18n::Lang system = system_russian ? i18n::Lang::Ru : i18n::Lang::En;
    const LanguageStep steps[] = {
        {"en", i18n::Lang::En, "en"},
        {"ru", i18n::Lang::Ru, "ru"},
        {std::nullopt, system, system_russian ? "ru" : "en"},
    };
    for (const LanguageStep& step : steps) {
      ASSERT_TRUE(app.plans.loaded() || app.plans.not_loaded());
      // Redraws the row in the language the previous step chose, so the rectangle clicked next is
      // up to date.
      s.page.frame();
      s.page.click(s.rects.language);
      EXPECT_EQ(app.config.language, step.setting_after);
      EXPECT_EQ(app.ui_language, step.ui_after);
      ASSERT_FALSE(s.page.saves().empty());
      EXPECT_EQ(s.page.saves().back().language, step.setting_after);
      EXPECT_TRUE(app.plans.not_loaded());
      const auto sent = s.page.sent();
      // The language must be queued first, so that the refresh after it is made in the new one.
      // Each step expects two commands of its own, while the saves add up to three over the cycle.
      ASSERT_EQ(sent.size(), 2u);
      const auto* language = std::get_if<cmd::SetLanguage>(&sent[0]);
      ASSERT_NE(language, nullptr);
      EXPECT_EQ(language->language, step.sent_language);
      EXPECT_NE(std::get_if<cmd::RefreshAccount>(&sent[1]), nullptr);
    }
    EXPECT_EQ(s.page.saves().size(), 3u);
  }
}

// The frame after the click shows every text in the new language: it is the same picture
// as a page that was Russian from the start.
TEST(SettingsScreen, TheWholePageSwitchesLanguageRightAfterTheClick) {
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "wide");
    const PageShape shape{compact, 640, 480};
    SettingsPage english({}, shape, [](App& app) { app.config.language = "en"; });
    // Taken before the click, which redraws the row with other text. Both scenes keep the pointer
    // here, so hovering cannot make the pictures differ.
    const ImVec2 at = english.rects.language.center();
    english.page.click(english.rects.language);
    ASSERT_EQ(english.page.app().ui_language, i18n::Lang::Ru);
    english.page.scene().frame(english.page.step(), at);
    const Image switched = english.page.last_image();

    SettingsPage russian({.lang = i18n::Lang::Ru}, shape, [](App& app) { app.config.language = "ru"; });
    // This page gets several frames to settle, while the switched one is compared after a single
    // further frame.
    for (int i = 0; i < 3; ++i) russian.page.scene().frame(russian.page.step(), at);
    EXPECT_EQ(differing_pixels(switched, russian.page.last_image()), 0u);
  }
}

// A value the program does not know reads as System, and one click sets it to absent.
TEST(SettingsScreen, AnUnknownLanguageSettingReadsAsSystem) {
  SettingsPage unknown({}, wide, [](App& app) { app.config.language = "de"; });
  const Image shown = unknown.page.render();
  SettingsPage system({}, wide);
  EXPECT_EQ(differing_pixels(shown, system.page.render()), 0u);

  // From an absent setting this click would give "en"; from an unknown value it clears the
  // setting, and the interface follows the system, English here.
  unknown.page.click(unknown.rects.language);
  EXPECT_FALSE(unknown.page.app().config.language.has_value());
  EXPECT_EQ(unknown.page.app().ui_language, i18n::Lang::En);
}

// The clicks still change the app's state, with the language going from absent to "en"; only the
// saving is left out.
TEST(SettingsScreen, InScreenshotModeChangesWriteNoFile) {
  SettingsPage s({}, wide, [](App& app) {
    app.screenshot = ScreenshotOptions{};
    // Keeps the service row on the page: with use_service on and no service installed it has no
    // rectangle, and the click would fail.
    app.config.use_service = false;
  });
  App& app = s.page.app();
  s.page.click(s.rects.adblock);
  s.page.click(s.rects.language);
  s.page.click(s.rects.service);
  EXPECT_FALSE(app.config.adblock);
  EXPECT_EQ(app.config.language, "en");
  EXPECT_TRUE(app.service_busy);
  EXPECT_TRUE(s.page.saves().empty());
}

}  // namespace
}  // namespace tarnwell::gui::testing
