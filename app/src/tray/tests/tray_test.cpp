/*
 * Exercises the tray from pure functions up to whole frames. The first tests turn hand-made inputs
 * into a state, a menu and icon pixels and compare them with literal expectations or an
 * independent calculation. The event tests pass ids and clicks to the two handlers and read the
 * resulting actions from a queue. The frame tests run sync against a fake desktop and a recording
 * host; the first sync installs the handlers, so a simulated click has to come after it.
 */
#include "tarnwell/tray/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/fake_tray.h"
#include "tw/testing/log_lines.h"

namespace tarnwell::tray {
namespace {

using platform::TrayMenuItem;
using K = TrayMenuItem::Kind;
using S = gui::Screen::Kind;

// Covers the three ping cases at once: DE has a latency, FI has a failed ping and NL has no entry
// at all. The codes are deliberately not in name order, so a missing sort shows up.
TrayInputs signed_in_inputs() {
  TrayInputs in;
  in.signed_in = true;
  in.country_codes = {"NL", "DE", "FI"};
  in.pings = {{"DE", 42}, {"FI", std::nullopt}};
  in.current_country = "DE";
  return in;
}

// Checks the finished strings, so it depends on the English translations and country names as well
// as on the sorting and label code.
TEST(TrayState, TooltipsAndServersSortedByNameWithPings) {
  TrayInputs in = signed_in_inputs();
  TrayState s = state(in);
  EXPECT_EQ(s.tooltip, "Tarnwell — not connected");
  ASSERT_EQ(s.servers.size(), 3u);
  // Finland, Germany, Netherlands by name; only a latency gives the " · n ms" suffix.
  EXPECT_EQ(s.servers[0], (TrayServer{"FI", "Finland", false}));
  // DE is the current country, so its entry alone is selected. Its 42 ms goes into the label,
  // while the sort still uses the bare name.
  EXPECT_EQ(s.servers[1], (TrayServer{"DE", "Germany · 42 ms", true}));
  EXPECT_EQ(s.servers[2], (TrayServer{"NL", "Netherlands", false}));
  EXPECT_EQ(s.open, "Open Tarnwell");
  EXPECT_EQ(s.routing, "Routing");
  EXPECT_EQ(s.quit, "Quit");

  in.status = TrayStatus::Connecting;
  EXPECT_EQ(state(in).tooltip, "Tarnwell — connecting…");
  in.status = TrayStatus::On;
  // The lower-case code must still resolve to a country name for the tooltip. Marking the selected
  // server is different: state compares those codes exactly.
  in.connected_country = "de";
  EXPECT_EQ(state(in).tooltip, "Tarnwell — connected: Germany");
  // Asserts just that the language reaches the tooltip, so rewording the Russian text does not
  // break the test.
  in.lang = i18n::Lang::Ru;
  EXPECT_NE(state(in).tooltip, "Tarnwell — connected: Germany");
}

// Pins the order and ids of the menu entries. The ids matter as much as the labels, because
// on_menu_event recognises an entry by its id alone.
TEST(TrayMenu, SignedInTreeAndSignedOut) {
  TrayState s = state(signed_in_inputs());
  platform::TrayMenu menu = build_menu(s);
  std::vector<std::string> ids;
  // Separators and submenus are reduced to placeholders, so one list comparison covers the whole
  // top level.
  for (const auto& item : menu) ids.push_back(item.kind == K::Separator ? "-" : item.kind == K::Submenu ? "sub" : item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"toggle", "sub", "-", "route", "devices", "account", "settings", "support",
                                           "-", "open", "quit"}));
  EXPECT_EQ(menu[0].label, "Connect");
  EXPECT_TRUE(menu[1].enabled);
  EXPECT_EQ(menu[1].label, "Change server");
  ASSERT_EQ(menu[1].children.size(), 3u);
  // The last two arguments are enabled and checked: each server can be clicked, and the current
  // one carries the mark.
  EXPECT_EQ(menu[1].children[1], TrayMenuItem::check("srv:DE", "Germany · 42 ms", true, true));
  EXPECT_EQ(menu[1].children[0], TrayMenuItem::check("srv:FI", "Finland", true, false));
  for (const auto& item : menu) {
    if (item.kind != K::Submenu) {
      EXPECT_TRUE(item.enabled);
    }
  }

  TrayInputs connecting = signed_in_inputs();
  connecting.status = TrayStatus::Connecting;
  // An attempt in progress can be cancelled, so the first entry already offers to disconnect
  // before the connection is up.
  EXPECT_EQ(build_menu(state(connecting))[0].label, "Disconnect");

  // With no countries the submenu keeps its place but is disabled, so the positions of the other
  // entries do not shift.
  TrayInputs empty = signed_in_inputs();
  empty.country_codes.clear();
  auto no_servers = build_menu(state(empty));
  EXPECT_FALSE(no_servers[1].enabled);
  EXPECT_TRUE(no_servers[1].children.empty());

  // The inputs still hold servers and pings here; being signed out has to hide them all and leave
  // two entries.
  TrayInputs out = signed_in_inputs();
  out.signed_in = false;
  EXPECT_EQ(build_menu(state(out)),
            (platform::TrayMenu{TrayMenuItem::item("open", "Open Tarnwell"), TrayMenuItem::item("quit", "Quit")}));
}

// Reference coverage of the 16 samples of a pixel, computed independently (below).
int reference_coverage(int x, int y);

// Compares every pixel of the icon with a second, separately written coverage calculation, for
// both colours. Alpha has to match exactly, so a change of sample positions or rounding on one
// side fails.
TEST(TrayIcon, BoltCoverageAndColours) {
  auto off = status_icon(TrayStatus::Off);
  auto on = status_icon(TrayStatus::On);
  auto connecting = status_icon(TrayStatus::Connecting);
  ASSERT_TRUE(off && on && connecting);
  ASSERT_EQ(on->width, 32u);
  ASSERT_EQ(on->rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(off->rgba, connecting->rgba);

  int full = 0, partial = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Pixels are stored row by row with four bytes each. Pixel (16, 16) starts at (16 * 32 + 16)
      // * 4 = 2112, and its alpha is byte 2115.
      const std::uint8_t* p = &on->rgba[(y * 32 + x) * 4];
      const std::uint8_t* q = &off->rgba[(y * 32 + x) * 4];
      int n = reference_coverage(x, y);
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      // Integer division rounds down: 16 covered samples give 255, 8 give 127 and 1 gives 15.
      EXPECT_EQ(p[3], n * 255 / 16);
      EXPECT_EQ(q[3], p[3]);
      if (n == 0) {
        // An untouched pixel must have zero colour as well as zero alpha.
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{0, 0, 0, 0}));
        continue;
      }
      EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{0x7B, 0x5B, 0xFF}));
      EXPECT_EQ((std::array<int, 3>{q[0], q[1], q[2]}), (std::array<int, 3>{0x8E, 0x8E, 0xA3}));
      (n == 16 ? full : partial)++;
    }
  }
  // These minimum counts stop the loop from passing on an empty shape, where both calculations
  // would agree on zero everywhere. They also prove that the edges really are smoothed.
  EXPECT_GT(full, 50);
  EXPECT_GT(partial, 20);
  // Fixed points: the bolt's middle is solid and the corners are empty.
  EXPECT_EQ(on->rgba[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_EQ(on->rgba[3], 0);
  EXPECT_EQ(on->rgba[(31 * 32 + 31) * 4 + 3], 0);
}

// Point in a simple polygon by the crossing number on a vertical ray (a different ray than
// the code's horizontal one), so a mistake in either shows as a mismatch.
int reference_coverage(int x, int y) {
  // The same six corners, in the same order, as the bolt in tray.cpp. They are typed again to keep
  // the check independent, so a change of shape has to be made in both places.
  const double vx[] = {19.0667, 8.6400, 14.7733, 12.9333, 23.3600, 17.2267};
  const double vy[] = {1.2800, 18.4533, 18.4533, 30.7200, 13.5467, 13.5467};
  int n = 0;
  for (double a : {0.125, 0.375, 0.625, 0.875}) {
    for (double b : {0.125, 0.375, 0.625, 0.875}) {
      double px = x + a, py = y + b;
      bool in = false;
      // j trails i by one corner and starts at the last, so the first edge tested is the one that
      // closes the outline.
      for (int i = 0, j = 5; i < 6; j = i++) {
        // Counts an edge when its ends lie on different sides of px. A vertical edge never
        // qualifies, which also keeps the division below from dividing by zero.
        if ((vx[i] > px) != (vx[j] > px)) {
          double cy = vy[i] + (px - vx[i]) * (vy[j] - vy[i]) / (vx[j] - vx[i]);
          // Each edge at a larger y than the sample flips the answer, so an odd number of
          // crossings means inside.
          if (py < cy) in = !in;
        }
      }
      n += in;
    }
  }
  return n;
}

// Calls the handlers directly, without a desktop or a host, and checks both what is queued and
// whether a repaint is requested.
TEST(TrayEvents, MenuIdsAndIconClicks) {
  struct Case {
    std::string id;
    std::optional<TrayAction> action;
  };
  using A = TrayAction::Kind;
  // The last entries mark the limits of matching: "srv:" is accepted with an empty code, "srv"
  // lacks the colon, "Toggle" differs in case, and "payment" is simply not an id the handler
  // knows.
  const std::vector<Case> cases = {
      {"toggle", TrayAction{A::Toggle}},
      {"open", TrayAction{A::Open}},
      {"quit", TrayAction{A::Quit}},
      {"route", TrayAction{A::Navigate, {}, gui::Screen::of(S::Route)}},
      {"devices", TrayAction{A::Navigate, {}, gui::Screen::of(S::Devices)}},
      {"account", TrayAction{A::Navigate, {}, gui::Screen::of(S::Account)}},
      {"settings", TrayAction{A::Navigate, {}, gui::Screen::of(S::Settings)}},
      {"support", TrayAction{A::Navigate, {}, gui::Screen::of(S::Support)}},
      {"srv:DE", TrayAction{A::SelectServer, "DE"}},
      {"srv:", TrayAction{A::SelectServer, ""}},
      {"srv", std::nullopt},
      {"Toggle", std::nullopt},
      {"", std::nullopt},
      {"payment", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A new queue for each case, so an action left over from one id cannot satisfy the next.
    auto [tx, rx] = tw::async::UnboundedQueue<TrayAction>::make();
    int repaints = 0;
    on_menu_event(tx, [&] { ++repaints; }, c.id);
    auto got = rx.try_recv();
    if (c.action) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *c.action);
      EXPECT_EQ(repaints, 1);
    } else {
      EXPECT_FALSE(got);
      EXPECT_EQ(repaints, 0);
    }
  }

  using E = platform::TrayIconEvent;
  auto [tx, rx] = tw::async::UnboundedQueue<TrayAction>::make();
  int repaints = 0;
  Repaint count = [&] { ++repaints; };
  // Four near misses: a press instead of a release, the wrong button, a double click and a pointer
  // entering. None may queue an action or ask for a repaint.
  on_icon_event(tx, count, E{E::Kind::Click, platform::TrayButton::Left, platform::TrayButtonState::Down});
  on_icon_event(tx, count, E{E::Kind::Click, platform::TrayButton::Right, platform::TrayButtonState::Up});
  on_icon_event(tx, count, E{E::Kind::DoubleClick, platform::TrayButton::Left, platform::TrayButtonState::Up});
  on_icon_event(tx, count, E{E::Kind::Enter});
  EXPECT_EQ(repaints, 0);
  on_icon_event(tx, count, E{E::Kind::Click, platform::TrayButton::Left, platform::TrayButtonState::Up});
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(rx.try_recv(), (TrayAction{TrayAction::Kind::Open}));
  // The queue must now be empty, which proves that the four rejected events left nothing behind.
  EXPECT_FALSE(rx.try_recv());
}

// Stands in for the application. The handle and the attempted flag are returned by reference, so
// sync keeps its state between frames in these members, and calls records the actions in the order
// they were carried out.
class Host final : public TrayHost {
 public:
  bool screenshot = false;
  TrayInputs inputs = signed_in_inputs();
  std::optional<TrayHandle> handle;
  bool attempted = false;
  std::vector<std::string> calls;

  bool screenshot_mode() const override { return screenshot; }
  TrayInputs tray_inputs() const override { return inputs; }
  std::optional<TrayHandle>& tray_handle() override { return handle; }
  bool& tray_attempted() override { return attempted; }
  void tray_toggle() override { calls.push_back("toggle"); }
  void tray_select_server(const std::string& code) override { calls.push_back("select " + code); }
  void tray_open() override { calls.push_back("open"); }
  void tray_navigate(const gui::Screen& screen) override { calls.push_back("navigate " + gui::to_string(screen)); }
  void tray_quit() override { calls.push_back("quit"); }
};

// Follows one icon through a series of frames and counts the updates that reach the desktop.
TEST(TraySync, CreatesOnceAndRebuildsOnlyOnChange) {
  platform::FakeTray facility;
  Host host;
  std::atomic<int> repaints = 0;
  Repaint repaint = [&] { ++repaints; };
  sync(host, facility, repaint);
  // The result is a copy, so it has to be fetched again after each sync to see new counts.
  auto r = facility.record();
  ASSERT_EQ(r.creates, 1);
  EXPECT_EQ(r.shown.tooltip, "Tarnwell — not connected");
  EXPECT_EQ(r.shown.menu, build_menu(state(host.inputs)));
  EXPECT_EQ(r.shown.icon, *status_icon(TrayStatus::Off));
  EXPECT_FALSE(r.shown.menu_on_left_click);

  // Frames without a change must cost the desktop nothing, since sync runs on every one of them.
  for (int i = 0; i < 5; ++i) sync(host, facility, repaint);
  r = facility.record();
  EXPECT_EQ(r.creates, 1);
  EXPECT_EQ(r.menu_updates, 0);
  EXPECT_EQ(r.tooltip_updates, 0);
  EXPECT_EQ(r.icon_updates, 0);

  // A new ping result: menu and tooltip again, not the icon.
  host.inputs.pings["NL"] = 17;
  // The tooltip text is the same as before, yet it counts as an update: any difference in the
  // state resends both menu and tooltip.
  sync(host, facility, repaint);
  r = facility.record();
  EXPECT_EQ(r.menu_updates, 1);
  EXPECT_EQ(r.tooltip_updates, 1);
  EXPECT_EQ(r.icon_updates, 0);
  EXPECT_EQ(r.shown.menu[1].children[2].label, "Netherlands · 17 ms");

  // Connecting keeps the grey icon but is a new status: the icon is replaced.
  host.inputs.status = TrayStatus::On;
  host.inputs.connected_country = "NL";
  sync(host, facility, repaint);
  r = facility.record();
  EXPECT_EQ(r.icon_updates, 1);
  EXPECT_EQ(r.shown.icon, *status_icon(TrayStatus::On));
  EXPECT_EQ(r.shown.tooltip, "Tarnwell — connected: Netherlands");

  // A failing icon keeps the old one; the state is still remembered.
  facility.fail_icon_updates("broken");
  host.inputs.status = TrayStatus::Off;
  // The second frame shows that the failure is not retried. The new status was already stored as
  // shown, so nothing differs any more.
  sync(host, facility, repaint);
  sync(host, facility, repaint);
  r = facility.record();
  EXPECT_EQ(r.icon_updates, 1);
  EXPECT_EQ(r.shown.icon, *status_icon(TrayStatus::On));
  // Three changes so far: the new ping, the connection and the disconnection. The failed icon did
  // not hold back the menu.
  EXPECT_EQ(r.menu_updates, 3);
  // Repaints come from desktop events; sync itself asks for none.
  EXPECT_EQ(repaints.load(), 0);
}

TEST(TraySync, ActionsFromAnyThreadRunInOrderOnTheNextFrame) {
  platform::FakeTray facility;
  Host host;
  std::atomic<int> repaints = 0;
  Repaint repaint = [&] { ++repaints; };
  // Creates the icon and installs the handlers, without which the clicks below would go nowhere.
  sync(host, facility, repaint);
  std::thread desktop([&] {
    facility.click_menu("toggle");
    facility.click_menu("srv:FI");
    facility.click_menu("nonsense");
    facility.click_menu("support");
    facility.icon_event({platform::TrayIconEvent::Kind::Click, platform::TrayButton::Left,
                         platform::TrayButtonState::Up});
    facility.click_menu("quit");
  });
  desktop.join();
  EXPECT_TRUE(host.calls.empty());  // nothing runs on the desktop's thread
  // Six events were delivered, but "nonsense" is not recognised and so asks for no repaint.
  EXPECT_EQ(repaints.load(), 5);
  sync(host, facility, repaint);
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"toggle", "select FI", "navigate Support", "open", "quit"}));
}

// The desktop may still deliver a click after the application's side of the queue went
// (the app is shutting down, or closed its queue): the action is dropped, nothing is left
// queued or carried out, and each recognised click still asks for exactly one repaint.
TEST(TrayEvents, ReceiverGoneDropsTheAction) {
  enum class Gone { Closed, Dropped };
  for (const Gone gone : {Gone::Closed, Gone::Dropped}) {
    SCOPED_TRACE(gone == Gone::Closed ? "closed" : "dropped");
    platform::FakeTray facility;
    Host host;
    std::atomic<int> repaints = 0;
    Repaint repaint = [&] { ++repaints; };
    sync(host, facility, repaint);
    ASSERT_TRUE(host.handle);
    // A closed queue still has its receiver inside the handle, whereas resetting the handle
    // destroys the receiver. The handlers keep their sender in both cases.
    if (gone == Gone::Closed) host.handle->actions.close();
    else host.handle.reset();

    facility.click_menu("toggle");
    EXPECT_EQ(repaints.load(), 1);
    facility.icon_event({platform::TrayIconEvent::Kind::Click, platform::TrayButton::Left,
                         platform::TrayButtonState::Up});
    EXPECT_EQ(repaints.load(), 2);
    facility.click_menu("nonsense");
    EXPECT_EQ(repaints.load(), 2);

    // Applies to the closed case only; after a reset there is no queue left to look at.
    if (host.handle) {
      EXPECT_EQ(host.handle->actions.size(), 0u);
      EXPECT_FALSE(host.handle->actions.try_recv());
    }
    // The attempted flag is still set, so this frame does not create a new icon even when the
    // handle is gone.
    sync(host, facility, repaint);
    EXPECT_TRUE(host.calls.empty());
  }
}

// A desktop without a tray is normal, so the application has to carry on with one warning and no
// icon.
TEST(TraySync, UnavailableTrayIsTriedOnceAndLogged) {
  auto& log = tw::testing::LogLines::install();
  platform::FakeTray facility;
  facility.fail_creation("not on the main thread");
  Host host;
  sync(host, facility, {});
  sync(host, facility, {});
  EXPECT_TRUE(host.attempted);
  EXPECT_FALSE(host.handle);
  EXPECT_EQ(facility.record().creates, 0);
  auto lines = log.take(false);
  // Two frames ran but a single line is expected, which proves that the second did not try again.
  EXPECT_EQ(lines, (std::vector<std::string>{"WARN system tray unavailable: not on the main thread"}));

  platform::NullTray none;
  // A fresh host is needed because the attempted flag belongs to the host, and the first one has
  // used up its attempt.
  Host other;
  sync(other, none, {});
  EXPECT_FALSE(other.handle);
  lines = log.take(false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN system tray unavailable: no system tray")) << lines[0];
}

TEST(TraySync, ScreenshotModeMakesNoTray) {
  platform::FakeTray facility;
  Host host;
  host.screenshot = true;
  sync(host, facility, {});
  // Screenshot mode returns before the flag is set, so the one attempt is not used up.
  EXPECT_FALSE(host.attempted);
  EXPECT_EQ(facility.record().creates, 0);
}

}  // namespace
}  // namespace tarnwell::tray
