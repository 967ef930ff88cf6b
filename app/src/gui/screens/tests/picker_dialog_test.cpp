// The home-country dialog drawn off-screen: the centred card and the bottom sheet in both
// languages and themes, opening and closing, typing and what a choice saves and queues.
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "language_themes.h"
#include "scene.h"
#include "tarnwell/gui/screens/picker.h"
#include "tarnwell/gui/screens/picker_dialog.h"
#include "tarnwell/gui/styled_text.h"

namespace tarnwell::gui::testing {
namespace {

using i18n::Lang;

std::vector<std::string> kinds(const std::vector<backend::BackendCommand>& sent) {
  std::vector<std::string> out;
  for (const auto& c : sent) out.emplace_back(backend::kind_name(c));
  return out;
}

// The dialog over a plain window, at the scale the frame gives it.
SceneStep modal(bool compact) {
  return [compact](App& app, Region& region) {
    region.painter().rect_filled(region.max_rect(), 0, palette()[32]);
    with_ui_scale(compact ? 1.0f : 0.875f,
                  [&] { home_country_modal(app, region.ctx(), region.max_rect(), compact); });
  };
}

class PickerLook : public ::testing::TestWithParam<LanguageTheme> {};

// Home RU first with the selected mark, the locale's US next with the detected tag.
TEST_P(PickerLook, CardAndSheet) {
  const LanguageTheme look = GetParam();
  {
    Scene scene({.size = {900, 700}, .dark = look.dark, .lang = look.lang, .fixture_screen = "picker"});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    EXPECT_TRUE(matches_golden("picker-card-" + look.suffix(), scene.render(modal(false)), {12, 0.002}));
  }
  {
    Scene scene({.size = {420, 760}, .dark = look.dark, .lang = look.lang, .fixture_screen = "picker"});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    EXPECT_TRUE(matches_golden("picker-sheet-" + look.suffix(), scene.render(modal(true)), {12, 0.002}));
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, PickerLook, every_language_theme(), language_theme_name);

// Where the rows of the centred card lie in a 900 x 700 window at the wide scale.
struct CardGeometry {
  float list_top = 0, centre_x = 450, row_h = 50 * 0.875f;
  ImVec2 row(std::size_t i) const { return {centre_x, list_top + row_h * (static_cast<float>(i) + 0.5f)}; }
};

CardGeometry card_geometry(Scene& scene) {
  CardGeometry g;
  scene.frame([&](App& app, Region& region) {
    with_ui_scale(0.875f, [&] {
      const float s = ui_scale(), size = 18 * s;
      const float title_h = StyledText("Home", FontFamily::Jk800, size, palette()[8], -0.01f * size)
                                .lay_out(region.ctx())->size().y;
      const Rect card = picker_card_rect(Rect{{0, 0}, {900, 700}}, false, s);
      g.list_top = card.min.y + 14 + 4 * s + 12.25f + title_h + 12.25f + 42 * s + 8.75f;
    });
    modal(false)(app, region);
  });
  return g;
}

Scene picker_scene(bool connected = false) {
  return Scene({.size = {900, 700}, .fixture_screen = "picker", .connected = connected});
}

// Closed, the dialog draws nothing and takes no clicks; open, it covers the window: a click
// on the backdrop reaches nothing under it and closes the dialog without a change.
TEST(PickerDialog, BackdropCoversTheWindowAndAClickOnItCloses) {
  Scene scene = picker_scene();
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  int under = 0;
  const auto step = [&](App& app, Region& region) {
    if (region.interact(Rect{{10, 10}, {60, 60}}, Context::make_id("under"), Sense::Click).clicked) ++under;
    modal(false)(app, region);
  };
  const auto before = scene.app().config;
  scene.frame(step);
  scene.click(step, {35, 35});
  EXPECT_EQ(under, 0);
  EXPECT_FALSE(scene.app().picker_search.has_value());
  EXPECT_EQ(scene.app().config, before);
  EXPECT_TRUE(scene.world.saves.empty());
  EXPECT_TRUE(scene.sent().empty());

  scene.click(step, {35, 35});
  EXPECT_EQ(under, 1);
}

TEST(PickerDialog, EscapeClosesWithoutAChange) {
  Scene scene = picker_scene();
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  scene.frame(modal(false));
  scene.frame(modal(false));
  ASSERT_TRUE(scene.app().picker_search.has_value());
  scene.frame(modal(false), ImVec2{5, 5}, false, {}, {ImGuiKey_Escape});
  EXPECT_FALSE(scene.app().picker_search.has_value());
  EXPECT_EQ(scene.app().config.home_country, "RU");
  EXPECT_TRUE(scene.world.saves.empty());
  EXPECT_TRUE(scene.sent().empty());
}

// The empty field takes the keyboard, so typing filters at once; the text survives a
// switch between the card and the sheet and filters the rows.
TEST(PickerDialog, TypingFiltersAndSurvivesALayoutSwitch) {
  Scene scene = picker_scene();
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  const CardGeometry g = card_geometry(scene);
  scene.frame(modal(false));
  scene.frame(modal(false), ImVec2{5, 5}, false, "germ");
  EXPECT_EQ(scene.app().picker_search, "germ");
  scene.frame(modal(true));
  scene.frame(modal(false));
  EXPECT_EQ(scene.app().picker_search, "germ");
  scene.click(modal(false), g.row(0));
  EXPECT_EQ(scene.app().config.home_country, "DE");
}

// A choice stores the code, closes the dialog, saves, and asks for the routing list only
// when the effective home country changes; while connected routing is applied again, and
// once more when the new list arrives.
TEST(PickerDialog, ChoosingSavesAndAppliesTheHomeCountry) {
  struct Case {
    const char* name;
    std::optional<std::string> configured;
    bool connected;
    const char* search;
    std::size_t row;
    std::string chosen;
    std::vector<std::string> sent;
    std::optional<std::string> reapply_for;
  };
  const Case cases[] = {
      {"changed", "RU", false, "germany", 0, "DE", {"RefreshRoutingList"}, std::nullopt},
      {"changed while connected", "RU", true, "germany", 0, "DE", {"RefreshRoutingList", "ApplyRouting"}, "DE"},
      {"same home", "RU", false, "", 0, "RU", {}, std::nullopt},
      {"same home while connected", "RU", true, "", 0, "RU", {"ApplyRouting"}, std::nullopt},
      {"stored lower case", "de", false, "germany", 0, "DE", {}, std::nullopt},
      // The locale's country is the second row.
      {"locale row", "RU", false, "", 1, "US", {"RefreshRoutingList"}, std::nullopt},
  };
  for (const auto& c : cases) {
    Scene scene = picker_scene(c.connected);
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    scene.app().config.home_country = c.configured;
    scene.app().picker_search = c.search;
    const CardGeometry g = card_geometry(scene);
    scene.click(modal(false), g.row(c.row));
    const auto sent = scene.sent();
    EXPECT_EQ(kinds(sent), c.sent) << c.name;
    if (auto* refresh = sent.empty() ? nullptr : std::get_if<backend::command::RefreshRoutingList>(&sent[0])) {
      EXPECT_EQ(refresh->list, c.chosen) << c.name;
    }
    EXPECT_EQ(scene.app().config.home_country, c.chosen) << c.name;
    EXPECT_FALSE(scene.app().picker_search.has_value()) << c.name;
    ASSERT_EQ(scene.world.saves.size(), 1u) << c.name;
    EXPECT_EQ(scene.world.saves[0].home_country, c.chosen) << c.name;
    EXPECT_EQ(scene.app().routing_reapply_for, c.reapply_for) << c.name;
  }
}

// Nothing configured and no locale region: the effective home is RU, its row comes first,
// and choosing it counts as unchanged.
TEST(PickerDialog, WithoutSettingOrLocaleRussiaIsHome) {
  Scene scene = picker_scene();
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  scene.app().config.home_country.reset();
  scene.app().services().routing.home_country = nullptr;
  scene.app().services().routing.locale_country = [] { return std::optional<std::string>(); };
  const CardGeometry g = card_geometry(scene);
  scene.click(modal(false), g.row(0));
  EXPECT_EQ(scene.app().config.home_country, "RU");
  EXPECT_TRUE(scene.sent().empty());
  EXPECT_EQ(scene.world.saves.size(), 1u);
}

// Escape in the frame of a row click: the click wins.
TEST(PickerDialog, ARowClickBeatsEscapeInTheSameFrame) {
  Scene scene = picker_scene();
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  scene.app().picker_search = "germany";
  const CardGeometry g = card_geometry(scene);
  scene.frame(modal(false), g.row(0), false);
  scene.frame(modal(false), g.row(0), true);
  scene.frame(modal(false), g.row(0), false, {}, {ImGuiKey_Escape});
  EXPECT_EQ(scene.app().config.home_country, "DE");
  EXPECT_FALSE(scene.app().picker_search.has_value());
  EXPECT_EQ(kinds(scene.sent()), (std::vector<std::string>{"RefreshRoutingList"}));
}

TEST(PickerDialog, CardAndSheetRectangles) {
  struct Case {
    Rect window;
    bool compact;
    float s;
    Rect card;
  };
  const Case cases[] = {
      {{{0, 0}, {900, 700}}, false, 0.875f, {{257.5f, 78.75f}, {642.5f, 621.25f}}},
      {{{0, 0}, {400, 600}}, false, 1.0f, {{32, 66}, {368, 534}}},       // narrower than 440 + 64
      {{{0, 0}, {420, 760}}, true, 1.0f, {{0, 760 - 592.8f}, {420, 760}}},  // 0.78 x h
      {{{0, 0}, {420, 1000}}, true, 1.0f, {{0, 360}, {420, 1000}}},       // at most 640 high
  };
  for (const auto& c : cases) {
    const Rect r = picker_card_rect(c.window, c.compact, c.s);
    EXPECT_NEAR(r.min.x, c.card.min.x, 0.01);
    EXPECT_NEAR(r.min.y, c.card.min.y, 0.01);
    EXPECT_NEAR(r.max.x, c.card.max.x, 0.01);
    EXPECT_NEAR(r.max.y, c.card.max.y, 0.01);
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
