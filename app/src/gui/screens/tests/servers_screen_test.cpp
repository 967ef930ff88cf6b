// The server list drawn off-screen: the wide grid and the compact list in both languages
// and themes, the loading and empty states, and what its controls queue and change.
#include <gtest/gtest.h>

#include "platform/fake_url_opener.h"
#include "platform/url_opener.h"
#include "i18n/i18n.h"
#include "language_themes.h"
#include "scene.h"
#include "tarnwell/gui/screens/account_browser.h"
#include "tarnwell/gui/screens/servers_order.h"
#include "tarnwell/gui/screens/servers.h"
#include "tarnwell/gui/screens/servers_screen.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::testing {
namespace {

namespace srv = screens::servers;
using i18n::Lang;

std::vector<std::string> kinds(const std::vector<backend::BackendCommand>& sent) {
  std::vector<std::string> out;
  for (const auto& c : sent) out.emplace_back(backend::kind_name(c));
  return out;
}

// The wide body as the content pane holds it (28 in from the window, the wide scale).
void wide(App& app, Region& region) {
  region.painter().rect_filled(region.max_rect(), 0, palette()[32]);
  with_ui_scale(0.875f, [&] {
    Region pane = region.child(region.max_rect().shrink(28, 28, 28, 28));
    srv::grid_body(app, pane);
  });
}

// The compact page from the window's top-left corner.
void compact(App& app, Region& region) {
  region.painter().rect_filled(region.max_rect(), 0, palette()[32]);
  with_ui_scale(1.0f, [&] { srv::page(app, region); });
}

class ServersLook : public ::testing::TestWithParam<LanguageTheme> {};

TEST_P(ServersLook, WideGridAndCompactList) {
  const LanguageTheme look = GetParam();
  {
    Scene scene({.size = {900, 560}, .dark = look.dark, .lang = look.lang, .fixture_screen = "servers"});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    EXPECT_TRUE(matches_golden("servers-wide-" + look.suffix(), scene.render(wide), {12, 0.002}));
  }
  {
    Scene scene({.size = {420, 900}, .dark = look.dark, .lang = look.lang, .fixture_screen = "servers"});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    EXPECT_TRUE(matches_golden("servers-compact-" + look.suffix(), scene.render(compact), {12, 0.002}));
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, ServersLook, every_language_theme(), language_theme_name);

// No list yet: the wide body says loading, the compact one shows only the count and the
// vote row; a filter that leaves nothing says so in the wide body.
TEST(ServersScreen, LoadingAndEmptyStates) {
  Scene scene({.size = {900, 300}, .fixture_screen = "servers"});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  scene.app().countries.clear();
  EXPECT_TRUE(matches_golden("servers-wide-loading", scene.render(wide), {12, 0.002}));
  scene.app().countries = {tw_api::Country{.country = "DE", .is_premium = false, .server_count = 1}};
  scene.app().region_filter = "asia";
  EXPECT_TRUE(matches_golden("servers-wide-empty", scene.render(wide), {12, 0.002}));

  Scene narrow({.size = {420, 400}, .fixture_screen = "servers"});
  narrow.app().countries.clear();
  EXPECT_TRUE(matches_golden("servers-compact-loading", narrow.render(compact), {12, 0.002}));
}


// A step drawing one control in a region 20 in from the window's corner, 380 wide.
template <class F>
SceneStep at_corner(F draw) {
  return [draw](App& app, Region& region) {
    with_ui_scale(1.0f, [&] {
      Region slot = region.child(Rect{{20, 20}, {400, region.max_rect().max.y}}, region.clip_rect());
      draw(app, slot);
    });
  };
}

// The Test button forces a fresh list and ping whatever the age of the last one, and
// ignores clicks while its ping is in flight; the pings' answer frees it again.
TEST(ServersScreen, TestButtonForcesOneFreshListAndPingAtATime) {
  Scene scene({.fixture_screen = "servers"});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  App& app = scene.app();
  app.last_ping = app.now();  // a ping a moment ago: navigating would not ping again
  app.ping_in_flight = false;
  const auto step = at_corner([](App& a, Region& r) { srv::test_button(a, r); });
  const ImVec2 button{40, 35};

  scene.click(step, button);
  scene.click(step, button);
  const auto sent = scene.sent();
  ASSERT_EQ(kinds(sent), (std::vector<std::string>{"LoadCountries", "Ping"}));
  EXPECT_EQ(std::get<backend::command::Ping>(sent[1]), backend::command::Ping{true});
  EXPECT_TRUE(app.ping_in_flight);

  scene.world.clock += std::chrono::seconds(5);
  scene.world.post(backend::event::Pings{{{"DE", 20}}});
  scene.world.post(backend::event::Pinging{false});
  app.logic();
  ASSERT_FALSE(app.ping_in_flight);
  scene.click(step, button);
  EXPECT_EQ(kinds(scene.sent()), (std::vector<std::string>{"LoadCountries", "Ping"}));
  EXPECT_EQ(app.last_ping, scene.world.clock);
  EXPECT_TRUE(scene.world.saves.empty());
}

// While a ping is in flight the button says so beside a spinner.
TEST(ServersScreen, HeaderWhileTesting) {
  for (const Lang lang : {Lang::En, Lang::Ru}) {
    Scene scene({.size = {420, 80}, .lang = lang, .fixture_screen = "servers"});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    scene.app().ping_in_flight = true;
    const auto step = [](App& app, Region& region) {
      region.painter().rect_filled(region.max_rect(), 0, palette()[32]);
      at_corner([](App& a, Region& r) { srv::header(a, r); })(app, region);
    };
    EXPECT_TRUE(matches_golden(std::string("servers-header-testing-") + (lang == Lang::Ru ? "ru" : "en"), scene.render(step),
                               {12, 0.002}));
  }
}

// The outline of a location: accent when selected, hovered or not; strong border while
// hovered; border otherwise. The selected one also has the halo 4 points out.
TEST(ServersScreen, SelectedRowKeepsTheAccentOutlineWhileHovered) {
  struct Shot {
    Color32 outline, halo;
  };
  auto shoot = [](const char* code, bool hovered) {
    Scene scene({.size = {420, 100}, .fixture_screen = "servers"});
    EXPECT_TRUE(scene.error().empty()) << scene.error();
    EXPECT_EQ(scene.app().current_country(), "DE");
    const tw_api::Country country{.country = code, .is_premium = false, .server_count = 1};
    const auto step = at_corner([&](App& a, Region& r) { (void)srv::location_row(a, r, country, 380, true); });
    // The pointer stays where the last frame with input left it.
    scene.frame(step, hovered ? ImVec2{200, 50} : ImVec2{410, 95});
    const Image img = scene.render(step);
    auto at = [&](int x, int y) {
      const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) + static_cast<std::size_t>(x)) * 4;
      return Color32::premultiplied(img.rgba[i], img.rgba[i + 1], img.rgba[i + 2], img.rgba[i + 3]);
    };
    return Shot{at(20, 50), at(18, 50)};
  };
  const Shot selected = shoot("DE", false), selected_hovered = shoot("DE", true);
  const Shot hovered = shoot("FR", true), plain = shoot("FR", false);
  auto accent_like = [](Color32 c) { return c.b > c.r + 40 && c.b > c.g + 40; };
  EXPECT_TRUE(accent_like(selected.outline));
  EXPECT_EQ(selected_hovered.outline, selected.outline);
  EXPECT_FALSE(accent_like(hovered.outline));
  EXPECT_NE(hovered.outline, plain.outline);
  // The halo (soft accent tint) lies outside the selected row only.
  EXPECT_EQ(selected.halo, palette()[6]);
  EXPECT_EQ(selected_hovered.halo, palette()[6]);
  EXPECT_EQ(plain.halo.a, 0);
  EXPECT_EQ(hovered.halo.a, 0);
}

// A chip sets the region filter (not saved); the chips are All, Americas, Europe, Asia
// for the fixture countries.
TEST(ServersScreen, RegionChipSetsTheFilter) {
  Scene scene({.fixture_screen = "servers"});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  std::vector<float> widths;
  const auto step = at_corner([&](App& a, Region& r) {
    widths.clear();
    for (const char* key : {"region_all", "region_americas", "region_europe", "region_asia"})
      widths.push_back(widgets::chip_size(r, i18n::tr(a.ui_language, key), false).x);
    srv::region_chips(a, r);
  });
  scene.frame(step);
  auto centre_of = [&](std::size_t i) {
    float x = 20;
    for (std::size_t k = 0; k < i; ++k) x += widths[k] + 8;
    return ImVec2{x + widths[i] / 2, 20 + 13};
  };
  scene.click(step, centre_of(2));
  EXPECT_EQ(scene.app().region_filter, "europe");
  scene.click(step, centre_of(3));
  EXPECT_EQ(scene.app().region_filter, "asia");
  scene.click(step, centre_of(0));
  EXPECT_EQ(scene.app().region_filter, "all");
  EXPECT_TRUE(scene.sent().empty());
  EXPECT_TRUE(scene.world.saves.empty());
}

// Picking a location in the compact list: it becomes the country of the next connect and
// the home screen shows; while connected to another country the old tunnel is taken down
// before the new connect.
TEST(ServersScreen, PickingALocationSelectsItDisconnectingFirstWhenConnected) {
  struct Case {
    bool connected;
    std::size_t row;  // France, Germany (selected), Hong Kong, ...
    std::string selected;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {false, 0, "FR", {}},
      {true, 0, "FR", {"Disconnect", "Connect"}},
      {true, 1, "DE", {}},  // the connected country itself: nothing to do
      {false, 2, "HK", {}},  // premium locations are picked like the others
  };
  for (const auto& c : cases) {
    Scene scene({.size = {420, 900}, .fixture_screen = "servers", .connected = c.connected});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    float eyebrow_h = 0;
    const auto step = [&](App& app, Region& region) {
      eyebrow_h = widgets::eyebrow("0").lay_out(region.ctx())->size().y;
      compact(app, region);
    };
    scene.frame(step);
    const float rows_top = 16 + 40 + 14 + 26 + 18 + eyebrow_h + 14;
    scene.click(step, {210, rows_top + 30 + 68 * static_cast<float>(c.row)});
    const auto sent = scene.sent();
    EXPECT_EQ(kinds(sent), c.sent) << c.row;
    if (auto* connect = sent.size() == 2 ? std::get_if<backend::command::Connect>(&sent[1]) : nullptr) {
      ASSERT_FALSE(connect->countries.empty());
      EXPECT_EQ(connect->countries.front(), c.selected);
    }
    EXPECT_EQ(scene.app().config.selected_country, c.selected);
    EXPECT_EQ(scene.app().screen, Screen::of(Screen::Kind::Home));
    EXPECT_FALSE(scene.world.saves.empty());
  }
}

// A card of the wide grid picks its location the same way.
TEST(ServersScreen, PickingACardOfTheGrid) {
  Scene scene({.size = {900, 560}, .fixture_screen = "servers", .connected = true});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  float header_h = 0;
  const auto step = [&](App& app, Region& region) {
    header_h = StyledText("S", FontFamily::Jk800, 26, palette()[8]).lay_out(region.ctx())->size().y + 4 +
               StyledText("1", FontFamily::Jk400, 13, palette()[8]).lay_out(region.ctx())->size().y;
    wide(app, region);
  };
  scene.frame(step);
  const float cards_top = 28 + header_h + 20 + 26 * 0.875f + 16;
  const float card_w = srv::grid_columns(900 - 56).card_width;
  // Second row, second column: Japan.
  scene.click(step, {28 + card_w + 10 + card_w / 2, cards_top + 70 + 30});
  EXPECT_EQ(kinds(scene.sent()), (std::vector<std::string>{"Disconnect", "Connect"}));
  EXPECT_EQ(scene.app().config.selected_country, "JP");
}

TEST(ServersScreen, BackButtonGoesHome) {
  Scene scene({.fixture_screen = "servers"});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  ASSERT_EQ(scene.app().screen, Screen::of(Screen::Kind::Servers));
  scene.click(at_corner([](App& a, Region& r) { srv::header(a, r); }), {40, 40});
  EXPECT_EQ(scene.app().screen, Screen::of(Screen::Kind::Home));
}

// The vote row opens the vote page in the UI language; a browser that fails to start
// changes nothing.
TEST(ServersScreen, VoteRowOpensTheVotePage) {
  for (const Lang lang : {Lang::En, Lang::Ru}) {
    Scene scene({.lang = lang, .fixture_screen = "servers"});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    platform::FakeUrlOpener browser;
    scene.click(at_corner([&](App& a, Region& r) { srv::vote_link(a, r, 380, browser); }), {200, 52});
    const std::string expected = std::string(screens::account::site_origin()) + (lang == Lang::Ru ? "/vote/?lang=ru" : "/vote/?lang=en");
    EXPECT_EQ(browser.opened(), (std::vector<std::string>{expected}));
  }
  Scene scene({.fixture_screen = "servers"});
  platform::FakeUrlOpener failing([](const std::string&) -> tw::Status { return tw::fail("start browser"); });
  scene.click(at_corner([&](App& a, Region& r) { srv::vote_link(a, r, 380, failing); }), {200, 52});
  EXPECT_EQ(failing.opened().size(), 1u);
  EXPECT_TRUE(scene.app().toasts.empty());
  EXPECT_TRUE(scene.sent().empty());
}

}  // namespace
}  // namespace tarnwell::gui::testing
