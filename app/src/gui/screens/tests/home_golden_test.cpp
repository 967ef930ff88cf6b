#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "home_scenes.h"
#include "tarnwell/gui/screens/bandwidth_card.h"
#include "tarnwell/gui/screens/plan_card.h"

namespace tarnwell::gui::testing {
namespace {

enum class Phase { Disconnected, Connecting, Connected };

const char* phase_name(Phase p) {
  switch (p) {
    case Phase::Disconnected: return "disconnected";
    case Phase::Connecting: return "connecting";
    case Phase::Connected: return "connected";
  }
  return "";
}

struct Look {
  i18n::Lang lang;
  bool dark;
  Phase phase;
  std::string name(const char* layout) const {
    return std::string("home-") + layout + "-" + (lang == i18n::Lang::Ru ? "ru" : "en") + "-" +
           (dark ? "dark" : "light") + "-" + phase_name(phase);
  }
};

std::vector<Look> looks() {
  std::vector<Look> out;
  for (auto lang : {i18n::Lang::En, i18n::Lang::Ru})
    for (bool dark : {false, true})
      for (auto phase : {Phase::Disconnected, Phase::Connecting, Phase::Connected}) out.push_back({lang, dark, phase});
  return out;
}

SceneOptions options_for(const Look& look) {
  SceneOptions o;
  o.lang = look.lang;
  o.dark = look.dark;
  o.connected = look.phase == Phase::Connected;
  return o;
}

void set_phase(App& app, Phase phase) {
  // The fixtures know only connected and not; connecting is set by hand.
  if (phase == Phase::Connecting) app.conn = ShownConn{ShownConn::Kind::Connecting, {}, {}, {}};
}

TEST(HomeGolden, WideLayoutInThePane) {
  for (const Look& look : looks()) {
    Scene scene(wide_options(options_for(look)));
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    set_phase(scene.app(), look.phase);
    EXPECT_TRUE(matches_golden(look.name("wide"), scene.render(home_wide_step)));
  }
}

TEST(HomeGolden, CompactLayout) {
  for (const Look& look : looks()) {
    Scene scene(compact_options(options_for(look)));
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    set_phase(scene.app(), look.phase);
    EXPECT_TRUE(matches_golden(look.name("compact"), scene.render(home_compact_step)));
  }
}

// A window too short for the natural heights: the area grows past the pane (which then
// scrolls) and the left card keeps its least gaps.
TEST(HomeGolden, ShortPaneKeepsTheNaturalHeights) {
  Scene scene({.size = {888, 420}, .connected = true});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  EXPECT_TRUE(matches_golden("home-wide-short-pane", scene.render(home_wide_step)));
}

// Without countries: a globe and "Choose a location" on the server card, an empty quick
// connect card; fewer countries than rows fill the list area with taller rows.
TEST(HomeGolden, FewOrNoCountries) {
  {
    Scene scene(wide_options());
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    scene.app().countries.clear();
    scene.app().default_country.reset();
    scene.app().config.selected_country.reset();
    EXPECT_TRUE(matches_golden("home-wide-no-countries", scene.render(home_wide_step)));
  }
  {
    Scene scene(wide_options());
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    auto& countries = scene.app().countries;
    countries.resize(2);
    scene.app().config.recent_countries.clear();
    EXPECT_TRUE(matches_golden("home-wide-two-countries", scene.render(home_wide_step)));
  }
}

// The plan card's three faces, a trial checkout under way (spinner for the chevron) and a
// long title that wraps and makes the card taller.
void plan_faces_step(App& app, Region& region) {
  const Rect page = region.max_rect();
  region.painter().rect_filled(page, 0, palette()[32]);
  Region body = region.child(page.shrink(20, 20, 30, 20), region.clip_rect());
  const float W = body.available_width();
  const auto saved_status = app.status;
  const auto saved_plans = app.plans;
  const auto saved_pending = app.checkout_pending;

  app.status->is_premium = true;  // active, with the fixture's label
  screens::home::plan_card(app, body, W);
  body.add_space(30);
  app.status->is_premium = false;
  auto plans = *saved_plans.value();
  for (auto& plan : plans)
    std::erase_if(plan.payment_methods, [](const tw_api::PaymentMethod& m) { return m.id == "trial"; });
  app.plans.state = plans;  // upgrade: no plan offers a trial
  screens::home::plan_card(app, body, W);
  body.add_space(30);
  app.plans.reset();  // trial banner: plans not loaded yet
  screens::home::plan_card(app, body, W);
  body.add_space(30);
  app.checkout_pending = "trial";
  screens::home::plan_card(app, body, W);
  body.add_space(30);
  app.checkout_pending = "card";  // another method keeps the chevron
  screens::home::plan_card(app, body, 200);

  app.status = saved_status;
  app.plans = saved_plans;
  app.checkout_pending = saved_pending;
}

TEST(HomeGolden, PlanCardFaces) {
  for (bool dark : {false, true})
    for (auto lang : {i18n::Lang::En, i18n::Lang::Ru}) {
      Scene scene({.size = {420, 640}, .dark = dark, .lang = lang});
      ASSERT_TRUE(scene.error().empty()) << scene.error();
      ASSERT_TRUE(scene.app().plans.loaded());
      ASSERT_TRUE(scene.app().status.has_value());
      const std::string name = std::string("home-plan-card-") + (lang == i18n::Lang::Ru ? "ru" : "en") + "-" +
                               (dark ? "dark" : "light");
      EXPECT_TRUE(matches_golden(name, scene.render(plan_faces_step)));
    }
}

// The account screen's form of the panel: a scaled radius, no glow, a scaled disc.
TEST(HomeGolden, PlanBadgeWithoutShadow) {
  Scene scene({.size = {360, 200}});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  auto step = [](App&, Region& region) {
    region.painter().rect_filled(region.max_rect(), 0, palette()[32]);
    with_ui_scale(0.875f, [&] {  // the account card page's scale
      const float s = ui_scale();
      widgets::plan_badge(region, Rect{{20, 20}, {340, 180}}, 20 * s, false, {-24 * s, -24 * s, 140 * s});
    });
  };
  EXPECT_TRUE(matches_golden("home-plan-badge-flat", scene.render(step)));
}

// The bandwidth card at the meters' ends and around the speed texts' steps: full scale and
// beyond (all fourteen lit, the top three amber) with 9.96 Mbps up ("10.0"), exactly 10 Mbps
// down ("10") with one segment up, large totals, and a rectangle taller than the content
// (centred, the meters no taller).
TEST(HomeGolden, BandwidthCardSteps) {
  for (bool dark : {false, true}) {
    Scene scene({.size = {420, 620}, .dark = dark, .lang = dark ? i18n::Lang::Ru : i18n::Lang::En});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    auto step = [](App& app, Region& region) {
      region.painter().rect_filled(region.max_rect(), 0, palette()[32]);
      const float h = screens::home::bandwidth_card_height();
      UsageShown big{9'999'000'000, 10'000'000'000, 123'456'789'012, 0, 12'345'678'900'000, 1};
      screens::home::bandwidth_card(region, Rect{{20, 20}, {400, 20 + h}}, true, 125'000'000, 1'245'000, big,
                                    app.ui_language);
      screens::home::bandwidth_card(region, Rect{{20, 40 + h}, {400, 40 + 2 * h}}, true, 1'250'000, 100'000,
                                    app.usage, app.ui_language);
      screens::home::bandwidth_card(region, Rect{{20, 60 + 2 * h}, {400, 600}}, true, 6'250'000, 1'875'000,
                                    app.usage, app.ui_language);
    };
    EXPECT_TRUE(matches_golden(std::string("home-bandwidth-steps-") + (dark ? "ru-dark" : "en-light"),
                               scene.render(step)));
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
