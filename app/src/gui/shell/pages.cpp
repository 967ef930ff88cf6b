// Which page draws each screen, and the pages of the tab screens and of the wide pane.
#include "tarnwell/gui/pages.h"

#include "inner_frame.h"
#include "tarnwell/gui/page_kinds.h"
#include "tarnwell/gui/screens/account.h"
#include "tarnwell/gui/screens/bypass.h"
#include "tarnwell/gui/screens/devices.h"
#include "tarnwell/gui/screens/home.h"
#include "tarnwell/gui/screens/payment.h"
#include "tarnwell/gui/screens/redeem.h"
#include "tarnwell/gui/screens/route.h"
#include "tarnwell/gui/screens/servers.h"
#include "tarnwell/gui/screens/settings.h"
#include "tarnwell/gui/screens/support.h"

namespace tarnwell::gui {

namespace {

using SK = Screen::Kind;

// The payment and redeem bodies lay themselves out at the width they are given.
void payment_body(App& app, Region& region) { screens::payment::show(app, region, region.available_width()); }
void payment_footer(App& app, Region& region) { screens::payment::footer(app, region, region.available_width()); }
void redeem_body(App& app, Region& region) { screens::redeem::show(app, region, region.available_width()); }
void redeem_footer(App& app, Region& region) { screens::redeem::footer(app, region, region.available_width()); }
// Fills the body slot for kinds without a scaffold page, because screen_page calls the body
// without testing it.
void nothing(App&, Region&) {}

}  // namespace

// The salt feeds page_id, which keys the scroll position and the measured heights, so two pages
// sharing a salt would share those too. The width is the widest card before scaling: at a scale of
// 0.875, 560 becomes 490 and 640 becomes 560.
PageKind page_kind(const Screen& screen) {
  switch (screen.kind) {
    case SK::Home:
    // In the compact layout App::ui sends these two to compact_tab_page, so they need no body
    // here.
    case SK::Servers: return {"none", 560, nothing, std::nullopt};
    case SK::Account: return {"account", 640, screens::account::page, std::nullopt};
    case SK::Payment: return {"payment", 560, payment_body, payment_footer};
    case SK::Redeem: return {"redeem", 560, redeem_body, redeem_footer};
    case SK::Devices: return {"devices", 640, screens::devices::page, std::nullopt};
    case SK::Support: return {"support", 560, screens::support::page, screens::support::footer_page};
    case SK::Ticket: return {"ticket", 560, screens::support::ticket_page, screens::support::reply_page};
    case SK::NewTicket:
      return {"newticket", 560, screens::support::new_ticket_page, screens::support::new_ticket_footer_page};
    case SK::Route: return {"route", 560, screens::route::page, screens::route::footer_page};
    case SK::Bypass: return {"bypass", 560, screens::bypass::page, screens::bypass::footer};
    case SK::Settings: return {"settings", 640, screens::settings::page, std::nullopt};
  }
  return {"none", 560, nothing, std::nullopt};
}

// The page is looked up once into a local. If its body navigates, app.screen changes but the
// footer drawn in this frame still belongs to the same page.
void show_screen(App& app, Region& region, const Rect& rect, bool compact) {
  const PageKind kind = page_kind(app.screen);
  // The footer pointer points into kind, which has to outlive the call. Null means no footer, and
  // screen_page then reserves no height for one. The card width has no effect when compact is set.
  screen_page(app, region, rect, kind.salt, compact, kind.max_card_width, kind.body,
              kind.footer ? &*kind.footer : nullptr);
}

// The outer frame has no margins. It fixes the width to the content area and reserves the height
// the page used, which is what the surrounding scroll area measures.
void compact_tab_page(const Rect& content, const Screen& screen, App& app, Region& region) {
  const Screen shown = screen;  // the page may navigate away while it draws
  shell::inner_frame(region, content.width(), 0, 0, 0, 0, [&](Region& page) {
    switch (shown.kind) {
      case SK::Home:
        // Only Home gets its margins here; the other pages receive the full width. At a width of
        // 400 the body gets 360.
        shell::inner_frame(page, page.available_width(), 20, 20, 16, 20,
                           [&](Region& body) { screens::home::show_compact(app, body); });
        break;
      case SK::Servers: screens::servers::page(app, page); break;
      case SK::Devices: screens::devices::page(app, page); break;
      case SK::Settings: screens::settings::page(app, page); break;
      // App::ui calls this for the five tab kinds only, so what remains here is Account.
      default: screens::account::page(app, page); break;
    }
  });
}

// The screen is copied because drawing the body may navigate. The body is inset by 28 on each
// side, so a width of 800 leaves 744, while pane is passed on without the inset.
void pane_page(const Rect& pane, App& app, Region& region) {
  const Screen shown = app.screen;
  shell::inner_frame(region, region.available_width(), 28, 28, 28, 28,
                     [&](Region& body) { screens::home::show(pane, shown, app, body); });
}

}  // namespace tarnwell::gui
