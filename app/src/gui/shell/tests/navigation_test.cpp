// The sidebar and the tab bar: which item is active, the badges, the promotion card's
// three cases and what a click on it does, and navigation by clicks.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/screens/tests/scene.h"
#include "tarnwell/gui/navigation.h"
#include "tarnwell/gui/page_kinds.h"
#include "tarnwell/gui/pages.h"

namespace tarnwell::gui::testing {
namespace {

using SK = Screen::Kind;

// The screens of the active items of a list.
std::vector<SK> active_of(const std::vector<NavItem>& items, const Screen& current) {
  std::vector<SK> out;
  for (const auto& item : items)
    if (nav_item_active(item.screen, current)) out.push_back(item.screen.kind);
  return out;
}

// Compares the complete list of active items, so a second highlighted item fails as surely as a
// missing one. Payment and Redeem belong to no item and expect empty lists; Support and its ticket
// screens light an item in the sidebar only, as the tabs have none for them.
TEST(GuiNavigation, OneItemIsActivePerScreenInBothLists) {
  FakeWorld world;
  auto app = signed_in_app(world);
  struct Case {
    Screen current;
    std::vector<SK> sidebar, tabs;
  };
  const Case cases[] = {
      {Screen::of(SK::Home), {SK::Home}, {SK::Home}},
      {Screen::of(SK::Servers), {SK::Servers}, {SK::Servers}},
      {Screen::of(SK::Account), {SK::Account}, {SK::Account}},
      {Screen::of(SK::Payment), {}, {}},
      {Screen::of(SK::Redeem), {}, {}},
      {Screen::of(SK::Devices), {SK::Devices}, {SK::Devices}},
      {Screen::of(SK::Support), {SK::Support}, {}},
      {Screen::ticket("a1"), {SK::Support}, {}},
      {Screen::of(SK::NewTicket), {SK::Support}, {}},
      {Screen::of(SK::Route), {SK::Settings}, {SK::Settings}},
      {Screen::of(SK::Bypass), {SK::Settings}, {SK::Settings}},
      {Screen::of(SK::Settings), {SK::Settings}, {SK::Settings}},
  };
  // Both lists can be built once for the whole table, because the current screen is handed to
  // nav_item_active and not read from the app.
  const auto sidebar = sidebar_items(*app);
  const auto tabs = tab_items(*app);
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.current));
    EXPECT_EQ(active_of(sidebar, c.current), c.sidebar);
    EXPECT_EQ(active_of(tabs, c.current), c.tabs);
  }
}

// Flattens each item to icon:label, with /section added where one is set, and compares whole
// lists. That way a changed order, a missing item or a section label on the wrong item all fail.
TEST(GuiNavigation, ItemsComeInTheirOrderWithTheHelpSectionAboveSupport) {
  FakeWorld world;
  auto app = signed_in_app(world);
  std::vector<std::string> sidebar, tabs;
  for (const auto& item : sidebar_items(*app))
    sidebar.push_back(std::string(item.icon) + ":" + item.label + (item.section ? "/" + *item.section : ""));
  for (const auto& item : tab_items(*app)) tabs.push_back(std::string(item.icon) + ":" + item.label);
  EXPECT_EQ(sidebar, (std::vector<std::string>{"house:Home", "globe:Servers", "user:Account", "smartphone:Devices",
                                               "settings:Settings", "message-circle:Support/Help"}));
  EXPECT_EQ(tabs, (std::vector<std::string>{"house:Home", "globe:Servers", "settings:Settings", "user:Account",
                                            "smartphone:Devices"}));
}

tw_api::SupportTicket ticket(std::string status) {
  tw_api::SupportTicket t;
  // Has to come before the next line, which moves status away and leaves its contents unspecified.
  t.slug = "s-" + status;
  t.status = std::move(status);
  return t;
}

// Each case edits a freshly signed-in app and names the three badges expected. The lists treat
// zero differently: no countries and no unclosed tickets give no badge at all, while a loaded but
// empty device list gives "0". Lists that are loading or have failed give none either.
TEST(GuiNavigation, BadgesCountWhatIsLoaded) {
  using Badge = std::optional<std::string>;
  struct Case {
    const char* what;
    std::function<void(App&)> set;
    Badge servers, devices, support;
  };
  // The closed-requests case has four tickets, two of them closed, so the open and the answered
  // one make the badge "2".
  const Case cases[] = {
      {"nothing loaded",
       [](App& a) {
         a.countries.clear();
         a.devices.reset();
         a.tickets.reset();
       },
       std::nullopt, std::nullopt, std::nullopt},
      {"lists loading",
       [](App& a) {
         a.devices.set_loading();
         a.tickets.set_loading();
       },
       "2", std::nullopt, std::nullopt},
      {"empty lists loaded",
       [](App& a) {
         a.countries.clear();
         a.devices.state = tw_api::DevicesResponse{};
         a.tickets.state = std::vector<tw_api::SupportTicket>{};
       },
       std::nullopt, "0", std::nullopt},
      {"closed requests are not counted",
       [](App& a) {
         tw_api::DevicesResponse d;
         d.devices.resize(3);
         a.devices.state = d;
         a.tickets.state = std::vector{ticket("open"), ticket("closed"), ticket("answered"), ticket("closed")};
       },
       "2", "3", "2"},
      {"only closed requests",
       [](App& a) { a.tickets.state = std::vector{ticket("closed")}; }, "2", std::nullopt, std::nullopt},
      {"failed lists",
       [](App& a) {
         a.devices.set(backend::Outcome<tw_api::DevicesResponse>(std::unexpected(std::string("HTTP 500"))));
         a.tickets.set(
             backend::Outcome<std::vector<tw_api::SupportTicket>>(std::unexpected(std::string("HTTP 500"))));
       },
       "2", std::nullopt, std::nullopt},
      {"numbers without grouping", [](App& a) { a.countries.resize(1234); }, "1234", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld world;
    auto app = signed_in_app(world);  // two countries, nothing else loaded
    c.set(*app);
    const auto items = sidebar_items(*app);
    // Stops the test before the fixed positions below are used: 1 is Servers, 3 Devices and 5
    // Support, and the other three must stay without a badge.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[1].badge, c.servers);
    EXPECT_EQ(items[3].badge, c.devices);
    EXPECT_EQ(items[5].badge, c.support);
    for (std::size_t i : {0u, 2u, 4u}) EXPECT_EQ(items[i].badge, std::nullopt) << items[i].label;
  }
}

// The slug is built from the number of methods, so one method gives "p-1" and two give "p-2";
// plans with equally many methods share a slug.
tw_api::Plan plan_with(std::vector<std::string> methods) {
  tw_api::Plan plan;
  plan.slug = "p-" + std::to_string(methods.size());
  for (auto& m : methods) {
    tw_api::PaymentMethod pm;
    pm.id = std::move(m);
    plan.payment_methods.push_back(pm);
  }
  return plan;
}

// Premium decides first, whatever the plans say. For a free account, plans that are not loaded yet
// count as a trial on offer; once loaded, a single plan with the "trial" method is enough, and
// here it sits second in the second plan. A loaded list without it, even an empty one, gives
// Upgrade.
TEST(GuiNavigation, PromotionCaseFollowsPremiumAndTheTrialOffer) {
  struct Case {
    const char* what;
    bool premium;
    std::function<void(App&)> plans;
    PromoCase expected;
  };
  const Case cases[] = {
      {"premium, plans not loaded", true, [](App& a) { a.plans.reset(); }, PromoCase::Premium},
      {"premium, a trial on offer", true,
       [](App& a) { a.plans.state = std::vector{plan_with({"trial"})}; }, PromoCase::Premium},
      {"free, plans not loaded", false, [](App& a) { a.plans.reset(); }, PromoCase::Trial},
      {"free, plans loading", false, [](App& a) { a.plans.set_loading(); }, PromoCase::Trial},
      {"free, a plan offers trial", false,
       [](App& a) { a.plans.state = std::vector{plan_with({"platega"}), plan_with({"platega_card", "trial"})}; },
       PromoCase::Trial},
      {"free, no plan offers trial", false,
       [](App& a) { a.plans.state = std::vector{plan_with({"platega"}), plan_with({"platega_card", "web"})}; },
       PromoCase::Upgrade},
      {"free, no plans at all", false,
       [](App& a) { a.plans.state = std::vector<tw_api::Plan>{}; }, PromoCase::Upgrade},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld world;
    auto app = signed_in_app(world, c.premium);
    c.plans(*app);
    EXPECT_EQ(promo_case(*app), c.expected);
  }
}

TEST(GuiNavigation, PlanLabelIsThePlanNameOrFree) {
  FakeWorld world;
  auto app = signed_in_app(world);
  EXPECT_EQ(sidebar_plan_label(*app), "Free");
  app->profile = tw_api::User{};
  // The plan has to exist before its name is set below, and this state in between checks that an
  // unnamed plan still reads as Free.
  app->profile->plan = tw_api::UserPlan{};
  EXPECT_EQ(sidebar_plan_label(*app), "Free");  // a plan without a name
  app->profile->plan->name = "Premium";
  EXPECT_EQ(sidebar_plan_label(*app), "Premium");
}

// The window as the frame lays it out: body, title strip, the sidebar over the content.
constexpr float title_strip = 38;
constexpr float corner = 8;

// Captures size by value, because the returned step runs after this call has ended. The content
// starts at the title strip's lower edge, so the click heights in the tests below include those 38
// points.
SceneStep sidebar_step(ImVec2 size) {
  return [size](App& app, Region& region) {
    region.painter().rect_filled(Rect{{0, 0}, size}, corner, palette()[29]);
    sidebar(app, region, Rect{{0, title_strip}, size}, corner);
  };
}

// The three promotion states on a free or premium account of the fixtures.
void free_account(App& app) {
  // Clears the flag, the time left and the plan together, so that the status and the profile do
  // not contradict each other. Both must already hold a value, as the scene's fixtures provide.
  app.status->is_premium = false;
  app.status->plan_time_left.reset();
  app.profile->plan.reset();
}

// One promotion state: set brings the scene's app into it, and name becomes part of both the
// golden's name and the test's name.
struct PromoState {
  const char* name;
  std::function<void(App&)> set;
};
// The order matters, as the golden test picks states by the indices 0 to 2 and the click test
// takes entry 2 as the upgrade. The premium entry changes nothing because the fixture account is
// premium already; the trial entry relies on unloaded plans counting as a trial.
const PromoState promo_states[] = {
    {"premium", [](App&) {}},
    {"trial",
     [](App& a) {
       free_account(a);
       a.plans.reset();
     }},
    {"upgrade",
     [](App& a) {
       free_account(a);
       a.plans.state = std::vector{plan_with({"platega"})};
     }},
};

// The parameter is an index into promo_states and whether the theme is dark, which makes six
// goldens, such as nav-sidebar-trial-dark.
class GuiSidebarGolden : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(GuiSidebarGolden, MatchesTheGolden) {
  const auto [state, dark] = GetParam();
  Scene scene({.dark = dark});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  promo_states[state].set(scene.app());
  const std::string name =
      std::string("nav-sidebar-") + promo_states[state].name + (dark ? "-dark" : "-light");
  EXPECT_TRUE(matches_golden(name, scene.render(sidebar_step({1120, 760}))));
}

INSTANTIATE_TEST_SUITE_P(Gui, GuiSidebarGolden,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Bool()),
                         [](const auto& info) {
                           // Joined without the golden's dashes, as in trialDark, because
                           // googletest allows only letters, digits and underscores in these
                           // names.
                           return std::string(promo_states[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) ? "Dark" : "Light");
                         });

// With a string_view on one side the comparison is of characters, not of pointers.
bool is_checkout(const backend::BackendCommand& c) { return backend::kind_name(c) == std::string_view("Checkout"); }

// Checks both effects of a click: the screen it leads to and the command it sends. Only the trial
// case sends a Checkout, and it stays on Home; the premium case has a trial plan loaded to show
// that the account's state outweighs the offer.
TEST(GuiSidebar, ClickingThePromotionOpensThePlansOrStartsTheTrial) {
  struct Case {
    const char* what;
    std::function<void(App&)> set;
    SK screen_after;
    bool checkout;
  };
  const Case cases[] = {
      {"premium opens the plans, never a trial", [](App& a) { a.plans.state = std::vector{plan_with({"trial"})}; },
       SK::Payment, false},
      {"trial on offer starts it",
       [](App& a) {
         free_account(a);
         a.plans.state = std::vector{plan_with({"platega"}), plan_with({"trial"})};
       },
       SK::Home, true},
      {"upgrade opens the plans", promo_states[2].set, SK::Payment, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    c.set(scene.app());
    const auto step = sidebar_step({1120, 760});
    scene.frame(step);
    // The middle of the 232-wide sidebar, 10 points above the 46-point band kept for the status
    // line: y is 704.
    scene.click(step, {116, 760 - 46 - 10});
    EXPECT_EQ(scene.app().screen.kind, c.screen_after);
    std::vector<backend::BackendCommand> checkouts;
    // Keeps the checkouts only, so commands of other kinds do not disturb the count. The assertion
    // on that count also guards the access to the first element.
    for (auto& cmd : scene.sent())
      if (is_checkout(cmd)) checkouts.push_back(std::move(cmd));
    ASSERT_EQ(checkouts.size(), c.checkout ? 1u : 0u);
    if (c.checkout) {
      const auto& checkout = std::get<backend::command::Checkout>(checkouts[0]);
      EXPECT_EQ(checkout.plan_slug, "p-1");
      EXPECT_EQ(checkout.payment_method, "trial");
    }
  }
}

// Whether anything but the sidebar's own background lies between the navigation list
// and the status line.
bool card_area_painted(const Image& image, float window_height) {
  // Scans from y 370, just under the last item, which is centred at 342 and ends at 361, down to
  // the status line's 46-point band. A difference of up to 2 per colour channel still counts as
  // background.
  const Palette& p = palette();
  Color32 bg = p[33];
  for (int y = 370; y < static_cast<int>(window_height) - 46; ++y)
    for (int x = 24; x < 220; ++x) {
      const std::uint8_t* px = image.pixel(x, y);
      if (std::abs(px[0] - bg.r) > 2 || std::abs(px[1] - bg.g) > 2 || std::abs(px[2] - bg.b) > 2) return true;
    }
  return false;
}

TEST(GuiSidebar, ALowWindowShowsNoPromotionCard) {
  struct Case {
    float height;
    bool card;
  };
  // The list ends at 361 and the status band starts 46 above the bottom, so a height of 470 leaves
  // 63 points between them and 530 leaves 123; only the second has room for a card.
  for (const Case c : {Case{470, false}, Case{530, true}}) {
    SCOPED_TRACE(c.height);
    Scene scene({.size = {1120, c.height}});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    const auto step = sidebar_step({1120, c.height});
    EXPECT_EQ(card_area_painted(scene.render(step), c.height), c.card);
    // Where a card would be, a click does nothing without one.
    scene.click(step, {116, c.height - 46 - 10});
    EXPECT_EQ(scene.app().screen.kind, c.card ? SK::Payment : SK::Home);
  }
}

TEST(GuiSidebar, ClickingAnItemOpensItsScreen) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  // Starts on a screen that is not the target of an item, so that the first click, on Home, has to
  // change something to pass.
  scene.app().screen = Screen::of(SK::Route);
  const auto step = sidebar_step({1120, 760});
  scene.frame(step);
  // Item centres: the list starts 60 below the content's top, 38 per item, the Support
  // item below its section label.
  const struct {
    // The first centre is 38 + 60 + 19 = 117, and each further item adds 38. Support's row starts
    // at 288 + 16 + 6 plus a label about 13 high, so at 323, with its centre at 342.
    float y;
    SK screen;
  } items[] = {{117, SK::Home},     {155, SK::Servers},  {193, SK::Account},
               {231, SK::Devices},  {269, SK::Settings}, {342, SK::Support}};
  for (const auto& item : items) {
    scene.click(step, {120, item.y});
    EXPECT_EQ(scene.app().screen.kind, item.screen) << item.y;
  }
  // Servers asks for the country list as it opens.
  scene.app().screen = Screen::of(SK::Home);
  (void)scene.sent();
  // The commands sent so far were drained just above, so the first one found now comes from this
  // click.
  scene.click(step, {120, 155});
  auto sent = scene.sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(backend::kind_name(sent[0]), std::string_view("LoadCountries"));
}

// Home and Servers fill the pane themselves; every other screen is a card page there.
TEST(GuiSidebar, ThePaneShowsHomeAndServersDirectlyAndOtherScreensAsCards) {
  struct Case {
    Screen screen;
    std::string_view salt;
    bool card;
  };
  const Case cases[] = {{Screen::of(SK::Home), "none", false},
                        {Screen::of(SK::Servers), "none", false},
                        {Screen::of(SK::Devices), "devices", true},
                        {Screen::ticket("a1"), "ticket", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.screen));
    Scene scene;
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    scene.app().screen = c.screen;
    scene.render(sidebar_step({1120, 760}));
    // The lookup returns -7 when no height was stored under the page's key. A measured height is
    // not negative, so the sign tells whether a card page was laid out during the render.
    const float measured = scene.ctx().memory_float(page_body_height_key(page_id(c.salt, false)), -7);
    EXPECT_EQ(measured >= 0, c.card);
  }
}

// Five tabs over 420 points are 84 wide each, so the clicks land at x 42, 126, 210, 294 and 378.
// The last click is over the Home tab but 2 points below the bar's top, above the band that starts
// at 6; had it reacted, the screen would have changed from Devices to Home.
TEST(GuiTabBar, ClickingATabOpensItsScreen) {
  const ImVec2 size{420, 760};
  Scene scene({.size = size});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  scene.app().screen = Screen::of(SK::Bypass);
  const Rect bar{{0, size.y - 68}, size};
  const auto step = [&](App& app, Region& region) { tab_bar(app, region, bar, corner); };
  scene.frame(step);
  const SK order[] = {SK::Home, SK::Servers, SK::Settings, SK::Account, SK::Devices};
  for (int i = 0; i < 5; ++i) {
    scene.click(step, {(static_cast<float>(i) + 0.5f) * size.x / 5, bar.min.y + 30});
    EXPECT_EQ(scene.app().screen.kind, order[i]) << i;
  }
  // Above the tabs' band nothing reacts.
  scene.click(step, {42, bar.min.y + 2});
  EXPECT_EQ(scene.app().screen.kind, SK::Devices);
}

class GuiTabBarGolden : public ::testing::TestWithParam<bool> {};

// The image is the bar alone, 420 by 68 with its origin at 0, 0. Route has no tab of its own, so
// the golden shows Settings highlighted in its place.
TEST_P(GuiTabBarGolden, SettingsTabIsActiveOnTheRoutingScreen) {
  const ImVec2 size{420, 68};
  Scene scene({.size = size, .dark = GetParam()});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  scene.app().screen = Screen::of(SK::Route);
  const auto step = [&](App& app, Region& region) { tab_bar(app, region, Rect{{0, 0}, size}, corner); };
  EXPECT_TRUE(matches_golden(GetParam() ? "nav-tab-bar-dark" : "nav-tab-bar-light", scene.render(step)));
}

// The flag is the dark theme, so these names match the choice of golden in the test body.
INSTANTIATE_TEST_SUITE_P(Gui, GuiTabBarGolden, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace tarnwell::gui::testing
