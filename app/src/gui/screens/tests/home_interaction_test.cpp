/*
 * Drives the home screen with simulated clicks at fixed points and checks what follows: the
 * commands queued for the backend, the shown connection state and the screen opened. Each case
 * builds its own Scene from one layout's options, adjusts the App inside it, clicks through that
 * layout's step function and reads the queue with sent(). The flow test at the end also plays the
 * backend's part: it delivers events, moves the clock and compares frames. The click points are
 * tied to the pane sizes of home_scenes.h, so a layout change can make a click miss its control.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "home_scenes.h"
#include "tarnwell/gui/screens/bandwidth_card.h"

namespace tarnwell::gui::testing {
namespace {

using K = ShownConn::Kind;

// Points inside the controls. The power button's radius (94 wide, 110 compact) holds its
// centre at these points whatever height the status texts take.
const ImVec2 wide_power{235, 300};
const ImVec2 compact_power{210, 300};
const ImVec2 wide_server_card{220, 553};
const ImVec2 compact_server_card{210, 543};  // connected: below the uptime line
const ImVec2 compact_bell{380, 36};
const ImVec2 compact_plan_card{210, 640};

// The quick-connect card of the wide layout, from the pane's geometry.
struct QuickConnect {
  // Each of the five rows is row_h tall and a click goes to its middle: row(1) lies 1.5 row
  // heights below list_top.
  float card_top, list_top, row_h;
  ImVec2 row(int i) const { return {600, list_top + (static_cast<float>(i) + 0.5f) * row_h}; }
  ImVec2 link() const { return {820, card_top + 22}; }
};
// Repeats the screen's own layout sums, so the two must change together. With the 722-point pane H
// is 666 and the list ends at 28 + 666 - 6 = 688. While b is at most 450, card_top comes to 273 +
// b / 2; for a taller bandwidth card the max keeps the shared-out space from going negative.
QuickConnect quick_connect() {
  const float y0 = 28, H = home_pane_size.y - 56;
  const float b = screens::home::bandwidth_card_height();
  const float card_top = y0 + b + std::max(0.0f, H - 20 - b - 196) / 2 + 20;
  const float list_top = card_top + 34, list_bottom = y0 + H - 6;
  return {card_top, list_top, (list_bottom - list_top) / 5};
}

// Connected is left alone here, as it comes from the scene's options, which fill in the fixtures'
// connection.
void set_kind(App& app, K kind) {
  if (kind == K::Connecting) app.conn = ShownConn{K::Connecting, {}, {}, {}};
  if (kind == K::Disconnected) app.conn = ShownConn{};
}

// Comparing the list of names checks the number and the order of the commands in one step; their
// contents are checked apart.
std::vector<std::string> kinds(const std::vector<backend::BackendCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.emplace_back(backend::kind_name(c));
  return out;
}

// Two scenes start from the same options and phase. One calls toggle_connection directly, the
// other is clicked, and their commands must be equal with all their contents, so the button cannot
// drift from the model's own action.
TEST(HomeInteraction, PowerButtonSendsWhatToggleConnectionSends) {
  struct Layout {
    const char* name;
    SceneOptions (*options)(SceneOptions);
    void (*step)(App&, Region&);
    ImVec2 at;
  };
  const Layout layouts[] = {{"wide", wide_options, home_wide_step, wide_power},
                            {"compact", compact_options, home_compact_step, compact_power}};
  struct Phase {
    K kind;
    const char* sent;
    K after;
  };
  const Phase phases[] = {{K::Disconnected, "Connect", K::Connecting},
                          {K::Connecting, "Disconnect", K::Disconnected},
                          {K::Connected, "Disconnect", K::Disconnected}};
  for (const auto& layout : layouts)
    for (const auto& phase : phases) {
      // Only the connected phase is asked of the fixtures; set_kind then puts either of the other
      // two in place in both scenes.
      const SceneOptions options = layout.options({.connected = phase.kind == K::Connected});
      Scene reference(options);
      ASSERT_TRUE(reference.error().empty()) << reference.error();
      set_kind(reference.app(), phase.kind);
      reference.app().toggle_connection();
      const auto expected = reference.sent();

      Scene scene(options);
      set_kind(scene.app(), phase.kind);
      scene.click(layout.step, layout.at);
      const auto sent = scene.sent();
      EXPECT_EQ(kinds(sent), std::vector<std::string>{phase.sent}) << layout.name;
      EXPECT_TRUE(sent == expected) << layout.name << " " << phase.sent;
      EXPECT_EQ(scene.app().conn.kind, phase.after) << layout.name;
      // A click beside the button does nothing.
      scene.click(layout.step, {layout.at.x + 130, layout.at.y});
      // The offset of 130 points clears both radii, 94 and 110. The check relies on sent() handing
      // out just what was queued since the previous call; otherwise the first click's command
      // would still show here.
      EXPECT_TRUE(scene.sent().empty()) << layout.name;
    }
}

TEST(HomeInteraction, QuickConnectPicksAndConnectsWithOneClick) {
  const QuickConnect qc = quick_connect();
  {
    // Disconnected: the second row (the fixtures' second recent country) is chosen and connected.
    Scene scene(wide_options());
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    scene.click(home_wide_step, qc.row(1));
    EXPECT_EQ(scene.app().config.selected_country, "NL");
    const auto sent = scene.sent();
    // An ASSERT, because the next line reads sent[0] and must not run on an empty list.
    ASSERT_EQ(kinds(sent), std::vector<std::string>{"Connect"});
    EXPECT_EQ(std::get<backend::command::Connect>(sent[0]).countries.front(), "NL");
    EXPECT_EQ(scene.app().conn.kind, K::Connecting);
    EXPECT_FALSE(scene.world.saves.empty());
  }
  {
    // Connected: another country is chosen through select_country alone, which takes
    // the old connection down first and connects again.
    Scene scene(wide_options({.connected = true}));
    scene.click(home_wide_step, qc.row(2));
    EXPECT_EQ(scene.app().config.selected_country, "FR");
    const auto sent = scene.sent();
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The order matters: the old tunnel has to go down before the new one is asked for.
    ASSERT_EQ(kinds(sent), (std::vector<std::string>{"Disconnect", "Connect"}));
    EXPECT_EQ(std::get<backend::command::Connect>(sent[1]).countries.front(), "FR");
  }
  {
    // Connected, the current country's row: nothing to change, the tunnel stays up.
    Scene scene(wide_options({.connected = true}));
    scene.click(home_wide_step, qc.row(0));
    EXPECT_TRUE(scene.sent().empty());
    EXPECT_EQ(scene.app().conn.kind, K::Connected);
  }
}

TEST(HomeInteraction, CardsLinksAndBellNavigate) {
  struct Case {
    const char* what;
    SceneOptions options;
    void (*step)(App&, Region&);
    ImVec2 at;
    Screen::Kind screen;
  };
  const Case cases[] = {
      {"wide server card", wide_options(), home_wide_step, wide_server_card, Screen::Kind::Servers},
      {"all servers link", wide_options(), home_wide_step, quick_connect().link(), Screen::Kind::Servers},
      {"compact server card", compact_options({.connected = true}), home_compact_step, compact_server_card,
       Screen::Kind::Servers},
      {"bell", compact_options(), home_compact_step, compact_bell, Screen::Kind::Support},
      {"premium plan card", compact_options({.connected = true}), home_compact_step, compact_plan_card,
       Screen::Kind::Payment},
  };
  for (const auto& c : cases) {
    Scene scene(c.options);
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    scene.click(c.step, c.at);
    EXPECT_EQ(scene.app().screen.kind, c.screen) << c.what;
    // Opening a screen must not drop a tunnel that was up; cases that started disconnected pass
    // here without a further demand.
    EXPECT_FALSE(scene.app().conn.disconnected() && c.options.connected) << c.what;
  }
}

// The card is clicked at the same point each time. What the click does depends on is_premium and
// on the plan list, which each block sets before it clicks.
TEST(HomeInteraction, PlanCardRunsItsFacesAction) {
  {
    // Trial face with a plan that offers a trial: the trial checkout is queued.
    Scene scene(compact_options({.connected = true}));
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    scene.app().status->is_premium = false;
    // Checks the premise first: without a trial among the fixtures' plans the card would show its
    // upgrade face, and the failure below would point at the wrong cause.
    ASSERT_TRUE(screens::payment::find_trial_plan(*scene.app().plans.value()));
    scene.click(home_compact_step, compact_plan_card);
    const auto sent = scene.sent();
    ASSERT_EQ(kinds(sent), std::vector<std::string>{"Checkout"});
    EXPECT_EQ(std::get<backend::command::Checkout>(sent[0]).payment_method, "trial");
  }
  {
    // Trial face before any plan list: start_trial opens the payment screen.
    Scene scene(compact_options({.connected = true}));
    scene.app().status->is_premium = false;
    scene.app().plans.reset();
    scene.click(home_compact_step, compact_plan_card);
    EXPECT_EQ(scene.app().screen.kind, Screen::Kind::Payment);
    // The payment screen asks for the plans as it opens, so this one command, with no Checkout
    // beside it, shows that the click only navigated.
    EXPECT_EQ(kinds(scene.sent()), std::vector<std::string>{"LoadPlans"});
  }
  {
    // Upgrade face: the payment screen.
    Scene scene(compact_options({.connected = true}));
    scene.app().status->is_premium = false;
    // Works on a copy and puts it back as a loaded list. With every payment method gone no plan
    // offers a trial, which is a different case from having no list at all.
    auto plans = *scene.app().plans.value();
    for (auto& p : plans) p.payment_methods.clear();
    scene.app().plans.state = plans;
    scene.click(home_compact_step, compact_plan_card);
    EXPECT_EQ(scene.app().screen.kind, Screen::Kind::Payment);
    EXPECT_EQ(kinds(scene.sent()), std::vector<std::string>{"LoadPlans"});
  }
}

// The rectangle holding every pixel that differs between two frames.
std::optional<Rect> difference(const Image& a, const Image& b) {
  // Stays empty when no pixel differs, so callers must test it before use. Both images need the
  // same size, since a's bounds are used to read b as well.
  std::optional<Rect> box;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const auto *p = a.pixel(x, y), *q = b.pixel(x, y);
      bool differs = false;
      // A channel may differ by up to 8 of 255 before the pixel counts, so faint rendering noise
      // does not widen the box.
      for (int c = 0; c < 4; ++c) differs = differs || std::abs(int(p[c]) - int(q[c])) > 8;
      if (!differs) continue;
      // The far corner is one past the pixel, so a single differing pixel gives a box of 1 by 1
      // and not an empty one.
      const ImVec2 lo{float(x), float(y)}, hi{float(x + 1), float(y + 1)};
      if (!box) box = Rect{lo, hi};
      box->min = {std::min(box->min.x, lo.x), std::min(box->min.y, lo.y)};
      box->max = {std::max(box->max.x, hi.x), std::max(box->max.y, hi.y)};
    }
  return box;
}

// From Home a user connects, sees connecting, then connected with the timer running and
// the traffic on the meters, and disconnects again.
TEST(HomeFlow, ConnectSeeStateTimerAndTrafficThenDisconnect) {
  Scene scene(wide_options());
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  App& app = scene.app();
  scene.click(home_wide_step, wide_power);
  ASSERT_EQ(kinds(scene.sent()), std::vector<std::string>{"Connect"});

  // Sending only queues the event; the application takes it in when it pumps, so both steps are
  // needed before a frame can show it.
  auto deliver = [&](backend::BackendEvent event) {
    scene.world.events->send(std::move(event));
    app.pump_backend_events();
  };
  deliver(backend::event::Conn{backend::conn_state::Connecting{}});
  EXPECT_TRUE(matches_golden("home-flow-connecting", scene.render(home_wide_step)));

  deliver(backend::event::Conn{backend::conn_state::Connected{"DE", "de1.example.net"}});
  backend::Usage usage;
  usage.today_down = 2'500'000'000;
  usage.today_up = 400'000'000;
  usage.month_down = 12'000'000'000;
  usage.month_up = 3'000'000'000;
  usage.total_down = 99'990'000'000;
  usage.total_up = 9'990'000'000;
  deliver(backend::event::Usage{usage, 6'250'000, 1'875'000});  // 50 and 15 Mbps: half of each meter
  ASSERT_TRUE(app.conn.connected());
  const Image at_start = scene.render(home_wide_step);
  EXPECT_TRUE(matches_golden("home-flow-connected", at_start));

  // 61 s later on the application's clock, and a whole number of the halos' 2.2 s pulses
  // later on the toolkit's (132 frames), only the uptime line has changed.
  scene.world.clock += std::chrono::seconds(61);
  // At 60 frames a second one 2.2 s pulse is 132 frames: 129 are run here and the render below
  // accounts for the other three. Any other total would leave the halos at another point of their
  // pulse, and they would show up in the difference.
  for (int i = 0; i < 129; ++i) scene.frame(home_wide_step);
  const Image later = scene.render(home_wide_step);
  EXPECT_TRUE(matches_golden("home-flow-connected-61s", later));
  const auto changed = difference(at_start, later);
  ASSERT_TRUE(changed.has_value()) << "the timer did not move";
  EXPECT_LT(changed->height(), 24) << changed->min.y << ".." << changed->max.y;
  EXPECT_LT(changed->width(), 160);
  EXPECT_NEAR(changed->center().x, wide_power.x, 60);
  // The button's lower edge is at 300 + 94 = 394. A change that starts below it, narrow and near
  // the button's centre line, can only be the uptime line, so the halos and the meters stood
  // still.
  EXPECT_GT(changed->min.y, wide_power.y + 94);

  scene.click(home_wide_step, wide_power);
  EXPECT_EQ(kinds(scene.sent()), std::vector<std::string>{"Disconnect"});
  // The state changes with the click itself, before the backend has confirmed anything; its event
  // follows on the next line.
  EXPECT_TRUE(app.conn.disconnected());
  deliver(backend::event::Conn{backend::conn_state::Disconnected{}});
  EXPECT_EQ(app.rates, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_TRUE(matches_golden("home-flow-disconnected", scene.render(home_wide_step)));
}

}  // namespace
}  // namespace tarnwell::gui::testing
