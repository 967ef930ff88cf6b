/*
 * Turns application inputs into a desktop tray icon and desktop events back into application
 * calls. Each frame, sync computes a fresh TrayState, compares it with the one last shown and
 * sends the desktop the difference. In the other direction, the event handlers translate a click
 * into an action and queue it, and sync takes it out on its own thread, so a handler never touches
 * the application. The queue's sending end lives in the handlers and its receiving end in the
 * host's TrayHandle.
 */
#include "tarnwell/tray/tray.h"

#include <algorithm>
#include <array>

#include "fmt/format.h"
#include "i18n/countries.h"
#include "i18n/i18n.h"
#include "tw/log.h"

namespace tarnwell::tray {

namespace {
constexpr const char* log_target = "tarnwell::tray";
}

// Everything the user can see must end up in the result, because sync decides whether to update by
// comparing two of these.
TrayState state(const TrayInputs& in) {
  using i18n::tr;
  TrayState s;
  s.status = in.status;
  switch (in.status) {
    case TrayStatus::Off:
      s.tooltip = tr(in.lang, "tray_tip_off");
      break;
    case TrayStatus::Connecting:
      s.tooltip = tr(in.lang, "tray_tip_connecting");
      break;
    case TrayStatus::On:
      s.tooltip = i18n::tr_args(in.lang, "tray_tip_on", {i18n::country_name(in.connected_country, in.lang)});
      break;
  }

  // The name is kept apart from the label so that sorting ignores the latency suffix. ms stays
  // empty both for a failed ping and for a country never pinged.
  struct Entry {
    std::string code, name;
    std::optional<std::uint32_t> ms;
  };
  std::vector<Entry> entries;
  for (const auto& code : in.country_codes) {
    Entry e{code, i18n::country_name(code, in.lang), std::nullopt};
    if (auto it = in.pings.find(code); it != in.pings.end()) e.ms = it->second;
    entries.push_back(std::move(e));
  }
  // std::string compares bytes; stable keeps list order among equal names.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (auto& e : entries) {
    std::string label = e.ms ? fmt::format("{} · {} ms", e.name, *e.ms) : e.name;
    // Has to come before the next line, which moves the code out of the entry.
    bool selected = in.current_country && *in.current_country == e.code;
    s.servers.push_back(TrayServer{std::move(e.code), std::move(label), selected});
  }

  s.open = tr(in.lang, "tray_open");
  s.connect = tr(in.lang, "tray_connect");
  s.disconnect = tr(in.lang, "tray_disconnect");
  s.servers_label = tr(in.lang, "tray_servers");
  s.routing = tr(in.lang, "section_routing");
  s.devices = tr(in.lang, "nav_devices");
  s.account = tr(in.lang, "nav_account");
  s.settings = tr(in.lang, "nav_settings");
  s.support = tr(in.lang, "nav_support");
  s.quit = tr(in.lang, "tray_quit");
  s.signed_in = in.signed_in;
  return s;
}

// The ids given here are the ones on_menu_event matches, so an entry added or renamed in one place
// needs the same change in the other.
platform::TrayMenu build_menu(const TrayState& s) {
  using platform::TrayMenuItem;
  platform::TrayMenu menu;
  if (s.signed_in) {
    // Connecting counts as on here, which lets the user cancel an attempt.
    menu.push_back(TrayMenuItem::item("toggle", s.status == TrayStatus::Off ? s.connect : s.disconnect));
    std::vector<TrayMenuItem> servers;
    for (const auto& server : s.servers)
      servers.push_back(TrayMenuItem::check("srv:" + server.code, server.label, true, server.selected));
    // Emptiness is read from the state, not from the local vector, which is moved from in the same
    // call.
    menu.push_back(TrayMenuItem::submenu(s.servers_label, !s.servers.empty(), std::move(servers)));
    menu.push_back(TrayMenuItem::separator());
    menu.push_back(TrayMenuItem::item("route", s.routing));
    menu.push_back(TrayMenuItem::item("devices", s.devices));
    menu.push_back(TrayMenuItem::item("account", s.account));
    menu.push_back(TrayMenuItem::item("settings", s.settings));
    menu.push_back(TrayMenuItem::item("support", s.support));
    menu.push_back(TrayMenuItem::separator());
  }
  // These two stay outside the condition, so a signed-out user can still open the window or quit.
  menu.push_back(TrayMenuItem::item("open", s.open));
  menu.push_back(TrayMenuItem::item("quit", s.quit));
  return menu;
}

namespace {

struct Point {
  double x, y;
};
// Corners in pixels of the 32-pixel icon, with y growing downwards. Neighbours in the list are
// joined and the last joins the first, so their order is part of the shape.
constexpr std::array<Point, 6> bolt = {{{19.0667, 1.2800},
                                        {8.6400, 18.4533},
                                        {14.7733, 18.4533},
                                        {12.9333, 30.7200},
                                        {23.3600, 13.5467},
                                        {17.2267, 13.5467}}};

// Even-odd rule: count the edges that a ray to the right crosses.
bool inside(double x, double y) {
  bool in = false;
  for (std::size_t i = 0, j = bolt.size() - 1; i < bolt.size(); j = i++) {
    const Point& a = bolt[i];
    const Point& b = bolt[j];
    // An edge counts when its ends lie on different sides of y and it meets the ray to the right
    // of x. Horizontal edges fail the first test, so the division is never by zero. For (16.125,
    // 16.125) two edges span that height, at x of about 10.05 and 21.79; only the second is to the
    // right, so the point is inside.
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

}  // namespace

// Smooths the outline by testing 16 points in each pixel and using the share that falls inside as
// alpha.
tw::Result<platform::TrayImage> status_icon(TrayStatus status) {
  constexpr std::uint32_t size = 32;
  // Centres of a 4 by 4 grid within the pixel.
  constexpr double offsets[] = {0.125, 0.375, 0.625, 0.875};
  const std::array<std::uint8_t, 3> colour =
      status == TrayStatus::On ? std::array<std::uint8_t, 3>{0x7B, 0x5B, 0xFF} : std::array<std::uint8_t, 3>{0x8E, 0x8E, 0xA3};
  std::vector<std::uint8_t> rgba(size * size * 4, 0);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      unsigned n = 0;
      for (double a : offsets)
        for (double b : offsets) n += inside(x + a, y + b) ? 1 : 0;
      // The buffer starts zeroed, so a skipped pixel is fully transparent.
      if (n == 0) continue;
      std::uint8_t* px = &rgba[(y * size + x) * 4];
      px[0] = colour[0];
      px[1] = colour[1];
      px[2] = colour[2];
      // The colour is written at full strength and coverage goes into alpha alone. With n = 8 this
      // gives 127, and the maximum of 16 gives exactly 255.
      px[3] = static_cast<std::uint8_t>(n * 255 / 16);
    }
  }
  return platform::make_tray_image(std::move(rgba), size, size);
}

void on_menu_event(const ActionSender& tx, const Repaint& repaint, std::string_view id) {
  using Kind = TrayAction::Kind;
  using S = gui::Screen::Kind;
  std::optional<TrayAction> action;
  if (id == "toggle") action = TrayAction{Kind::Toggle};
  else if (id == "open") action = TrayAction{Kind::Open};
  else if (id == "quit") action = TrayAction{Kind::Quit};
  else if (id == "route") action = TrayAction{Kind::Navigate, {}, gui::Screen::of(S::Route)};
  else if (id == "devices") action = TrayAction{Kind::Navigate, {}, gui::Screen::of(S::Devices)};
  else if (id == "account") action = TrayAction{Kind::Navigate, {}, gui::Screen::of(S::Account)};
  else if (id == "settings") action = TrayAction{Kind::Navigate, {}, gui::Screen::of(S::Settings)};
  else if (id == "support") action = TrayAction{Kind::Navigate, {}, gui::Screen::of(S::Support)};
  else if (id.starts_with("srv:")) action = TrayAction{Kind::SelectServer, std::string(id.substr(4))};
  // An unknown id does not wake the application.
  if (!action) return;
  (void)tx.send(std::move(*action));  // dropped when the application is gone
  // Asked for after the send, so the frame it causes finds the action in the queue. The check is
  // needed because calling an empty std::function throws.
  if (repaint) repaint();
}

void on_icon_event(const ActionSender& tx, const Repaint& repaint, const platform::TrayIconEvent& event) {
  using E = platform::TrayIconEvent;
  // Acts on the release, so one full click opens the window once and not twice.
  if (event.kind != E::Kind::Click || event.button != platform::TrayButton::Left ||
      event.state != platform::TrayButtonState::Up)
    return;
  (void)tx.send(TrayAction{TrayAction::Kind::Open});
  if (repaint) repaint();
}

namespace {

// Makes the single attempt at an icon. On failure it logs a warning and leaves the host's handle
// empty, which sync takes to mean there is no tray.
void create(TrayHost& host, platform::Tray& facility, const Repaint& repaint) {
  TrayState s = state(host.tray_inputs());
  auto [tx, rx] = tw::async::UnboundedQueue<TrayAction>::make();
  // Both handlers hold their own copies of the sender and the repaint callback, because they
  // outlive this function.
  platform::set_tray_menu_handler([tx, repaint](std::string_view id) { on_menu_event(tx, repaint, id); });
  platform::set_tray_icon_handler(
      [tx, repaint](const platform::TrayIconEvent& e) { on_icon_event(tx, repaint, e); });
  auto icon = status_icon(s.status);
  if (!icon) {
    TW_WARN(log_target, "system tray unavailable: {}", icon.error().display());
    return;
  }
  // The final false keeps a left click from opening the menu, leaving it free to open the window.
  auto made = facility.create(platform::TrayIconContent{build_menu(s), s.tooltip, std::move(*icon), false});
  if (!made) {
    TW_WARN(log_target, "system tray unavailable: {}", made.error().display());
    return;
  }
  // Storing the state just used for the icon means the comparison later in the same frame finds no
  // change.
  host.tray_handle() = TrayHandle{std::move(rx), std::move(*made), std::move(s)};
}

}  // namespace

void sync(TrayHost& host, platform::Tray& facility, const Repaint& repaint) {
  if (host.screenshot_mode()) return;
  if (!host.tray_attempted()) {
    // Set before the attempt, so a failure is not repeated and logged on every frame.
    host.tray_attempted() = true;
    create(host, facility, repaint);
  }
  if (!host.tray_handle()) return;
  {
    // This reference stays inside the block because an action carried out below may reset the
    // handle.
    TrayHandle& tray = *host.tray_handle();
    TrayState s = state(host.tray_inputs());
    if (!(s == tray.shown)) {
      (void)tray.icon->set_menu(build_menu(s));
      (void)tray.icon->set_tooltip(s.tooltip);
      // Going from off to connecting also replaces the icon, although the pixels are the same.
      if (s.status != tray.shown.status) {
        // A failed icon keeps the old one, unlogged.
        if (auto icon = status_icon(s.status)) (void)tray.icon->set_icon(*icon);
      }
      // Remembered even if the desktop refused an update, so a failed one is not retried until the
      // state changes again.
      tray.shown = std::move(s);
    }
  }
  // Actions may change the application (even drop nothing here), so take them one by one.
  while (host.tray_handle()) {
    // The handle is looked up anew each time round, since the previous action may have removed it.
    // The action is held in a local, so it outlives the queue it came from.
    auto next = host.tray_handle()->actions.try_recv();
    if (!next) break;
    const TrayAction& a = *next;
    switch (a.kind) {
      case TrayAction::Kind::Toggle:
        host.tray_toggle();
        break;
      case TrayAction::Kind::SelectServer:
        host.tray_select_server(a.code);
        break;
      case TrayAction::Kind::Open:
        host.tray_open();
        break;
      case TrayAction::Kind::Navigate:
        host.tray_navigate(a.screen);
        break;
      case TrayAction::Kind::Quit:
        host.tray_quit();
        break;
    }
  }
}

}  // namespace tarnwell::tray
