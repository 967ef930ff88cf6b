/*
 * Lays out the home page in a wide two-column form and a compact single-column one. The show
 * function picks the wide form or the server grid by screen kind, and show_compact builds the
 * narrow page from top to bottom. Both forms take their texts and looks from the home view helpers
 * and share the server card and the uptime line. The wide form computes positions by hand inside
 * one reserved area, while the compact one mostly lets the region stack its blocks. Clicks on the
 * power button and the server card are gathered while drawing and applied at the end.
 */
#include "tarnwell/gui/screens/home.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "i18n/countries.h"
#include "i18n/i18n.h"
#include "tarnwell/gui/components/power_button.h"
#include "tarnwell/gui/screens/bandwidth_card.h"
#include "tarnwell/gui/screens/home_parts.h"
#include "tarnwell/gui/screens/home_view.h"
#include "tarnwell/gui/screens/plan_card.h"
#include "tarnwell/gui/screens/servers.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/theme.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::screens::home {

namespace {

using SK = Screen::Kind;

// The response is returned before the item is painted, so callers can choose its colours by the
// hover state of the same frame.
Response clickable(const Region& region, const Rect& rect, ImGuiID id) {
  Response r = region.interact(rect, id, Sense::Click);
  if (r.hovered) region.ctx().set_cursor(Cursor::PointingHand);
  return r;
}

Rect square_centred(ImVec2 c, float half) { return Rect{{c.x - half, c.y - half}, {c.x + half, c.y + half}}; }

StyledText status_eyebrow(const StatusTexts& st) {
  return StyledText(st.eyebrow, FontFamily::Jk700, 11, st.color, 0.14f * 11).upper_case();
}

StyledText status_title(const StatusTexts& st) {
  return StyledText(st.title, FontFamily::Jk700, 22, palette()[8], -0.22f);
}

StyledText ping_text(const LatencyLook& look) {
  return StyledText(look.text, FontFamily::Mono700, 12, palette()[look.palette_index]);
}

// The quick-connect rows between top and bottom; a clicked row's code, if any.
std::optional<std::string> quick_connect_list(const App& app, const Region& region, float left, float right, float top,
                                              float bottom) {
  const Palette& p = palette();
  const float list_h = bottom - top;
  std::vector<std::string> entries = quick_connect_entries(app.countries, app.config.recent_countries, app.pings);
  // The list is cut to the rows that fit. A height of 228 has room for 4 rows of at least 52, and
  // row_h then becomes 57 so that they fill the space exactly.
  entries.resize(std::min(entries.size(), quick_connect_capacity(list_h)));
  if (entries.empty()) return std::nullopt;
  const float row_h = list_h / static_cast<float>(std::max<std::size_t>(1, entries.size()));
  const auto current = app.current_country();
  std::optional<std::string> clicked;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& code = entries[i];
    const float row_top = top + static_cast<float>(i) * row_h;
    const float cy = row_top + row_h / 2;
    if (i > 0) {
      // Row tops can be fractional, so the line is snapped to a pixel and moved by a half, which
      // keeps a line of width 1 on one row of pixels.
      const float y = std::round(row_top) + 0.5f;
      region.painter().line_segment({left + 16, y}, {right - 16, y}, 1, p[17]);
    }
    // The id uses the country code, so hover and click state follow the country when the order
    // changes with new pings.
    const Response r =
        clickable(region, Rect{{left + 16, row_top}, {right - 16, row_top + row_h}}, Context::make_id("home-qc-" + code));
    const bool is_current = current && *current == code;
    region.painter().rect_filled(Rect{{left + 16, cy - 14}, {left + 44, cy + 14}}, 8,
                                 is_current || r.hovered ? p[6] : p[18]);
    widgets::flag(region, code, left + 30, cy, 16);
    // A long name ends in an ellipsis before the signal bars.
    StyledText(i18n::country_name(code, app.ui_language), FontFamily::Jk700, 14, is_current ? p[0] : p[8])
        .truncated_at(std::max(right - 94 - 8 - (left + 56), 1.0f))
        .paint_at(region, left + 56, cy, HAnchor::Left, VAnchor::Center);
    // The reading ends 16 from the right edge and the bars start 94 from it, which is the column
    // the name is cut short for.
    const LatencyLook look = latency_look(app.pings, code);
    ping_text(look).paint_at(region, right - 16, cy, HAnchor::Right, VAnchor::Center);
    widgets::signal_bars(region, right - 94, cy + 7, look.level);
    // The code is only noted here, and the caller acts on it once the drawing is done.
    if (r.clicked) clicked = code;
  }
  return clicked;
}

void wide(const Rect& pane, App& app, Region& region) {
  const Palette& p = palette();
  const float s = ui_scale();
  // The pane's frame insets its body; the area fills what the pane shows of it.
  const float inset = std::max(0.0f, pane.width() - region.available_width());
  // For a pane 1000 wide and 700 high with 960 available, the inset is 40, W is 960 and pane_h is
  // 660.
  const float W = std::min(pane.width(), region.available_width());
  const float pane_h = std::max(0.0f, pane.height() - inset);
  // The columns share the width less a gap of 20 in the ratio 1.05 to 1. With W = 960 the left one
  // is floor(987 / 2.05) = 481, which leaves 459 for the right.
  const float L = std::floor(1.05f * (W - 20) / 2.05f);

  const StatusTexts st = status_texts(app, false);
  const float wrap = std::max(L - 48, 10 * s);
  const StyledText eyebrow = status_eyebrow(st).with_max_width(wrap).aligned(HAlign::Center);
  const StyledText title = status_title(st).with_max_width(wrap).aligned(HAlign::Center);
  Context& ctx = region.ctx();
  // The status texts can wrap, so their heights are measured before the page height and all
  // positions below them are worked out.
  const float eh = eyebrow.lay_out(ctx)->size().y, th = title.lay_out(ctx)->size().y;
  const float T = eh + 6 + th;

  const float b = bandwidth_card_height();
  // The page is never lower than either column needs. The 428 is made of 28 above the texts, three
  // gaps of 22, 224 for the power strip, 18 for the uptime, 72 for the server card and 20 below
  // it. The right column needs its traffic card, a gap of 20 and 196 for quick connect.
  const float H = std::max({pane_h, T + 428, b + 20 + 196});
  const Response area = region.allocate_exact_size({W, H}, Sense::Hover);
  const float x0 = area.rect.min.x, y0 = area.rect.min.y;

  // Left: status, connect control, uptime and current server.
  widgets::card(region.painter(), Rect{{x0, y0}, {x0 + L, y0 + H}}, 16);
  const float cx = x0 + L / 2;
  eyebrow.paint_at(region, cx, y0 + 28, HAnchor::Center, VAnchor::Top);
  title.paint_at(region, cx, y0 + 28 + eh + 6, HAnchor::Center, VAnchor::Top);

  // Spare height is split evenly into three gaps, before the power strip, after it and below the
  // server card. With H = 660 and T = 50 that is (640 - 28 - 364) / 3, about 82.7.
  const float g = std::max(22.0f, ((y0 + H - 20) - (y0 + 28) - (T + 224 + 18 + 72)) / 3);
  const float pc = y0 + 28 + T + g;
  // The button is a square of 188 in the middle of a strip 224 high, with 18 clear on each side.
  const Rect button = square_centred({cx, pc + 112}, 94);
  const Response power = clickable(region, button, Context::make_id("home-power"));
  components::power_button(region, button, phase(app.conn), power.hovered);
  // The 18 units for this line are part of the layout whether or not it is drawn, so nothing moves
  // when the connection comes up.
  if (app.conn.connected()) uptime(app, region, cx, pc + 224 + 9);

  // The cap keeps the card 20 above the bottom edge. In the example with gaps of 82.7 the card
  // starts at about 485, well above the cap of 568.
  const float card_top = std::min(pc + 224 + g + 18, y0 + H - 20 - 72);
  const Rect server{{x0 + 24, card_top}, {x0 + L - 24, card_top + 72}};
  // The click area is cut to the visible part, so a portion of the card that is scrolled out of
  // view takes no clicks. The painting below uses the full rectangle.
  const Response srv = clickable(region, server.intersect(region.clip_rect()), Context::make_id("home-server-card"));
  region.painter().rect_filled(server, 14, srv.hovered ? p[18] : p[19]);
  region.painter().rect_stroke(server, 14, 1, p[17]);
  server_card(app, region, server.shrink(14, 14, 14, 14));

  // Right: traffic, then quick connect.
  const float xr = x0 + L + 20, right = x0 + W;
  // The traffic card takes half of the height that both right-hand cards leave over. With H = 660
  // and b = 300 the spare is 144, so the card ends at 372 and quick connect gets the 268 from 392
  // down.
  const float bw_bottom = y0 + b + std::max(0.0f, H - 20 - b - 196) / 2;
  bandwidth_card(region, Rect{{xr, y0}, {right, bw_bottom}}, app.conn.connected(), app.rates.first,
                 app.rates.second, app.usage, app.ui_language);

  const float qt = bw_bottom + 20, qb = y0 + H;
  widgets::card(region.painter(), Rect{{xr, qt}, {right, qb}}, 16);
  // The link is painted before the heading because its left edge decides where the heading must be
  // cut off.
  const Rect link = StyledText(std::string(i18n::tr(app.ui_language, "home_all_servers")), FontFamily::Jk700, 12, p[0])
                        .paint_at(region, right - 16, qt + 22, HAnchor::Right, VAnchor::Center);
  widgets::eyebrow(i18n::tr(app.ui_language, "home_quick_connect"))
      .truncated_at(std::max(link.min.x - 12 - (xr + 16), 1.0f))
      .paint_at(region, xr + 16, qt + 22, HAnchor::Left, VAnchor::Center);
  // A negative shrink widens the click area by 4 on each side of the text.
  const Response all = clickable(region, link.shrink(-4, -4, -4, -4), Context::make_id("home-all-servers"));
  const std::optional<std::string> picked = quick_connect_list(app, region, xr, right, qt + 34, qb - 6);

  // Acted on after everything is drawn, so nothing above draws over a changed App.
  if (power.clicked) app.toggle_connection();
  if (srv.clicked || all.clicked) app.navigate(Screen::of(SK::Servers));
  if (picked) {
    app.select_country(*picked);
    // The country is chosen first, so a connection started here already uses it. When the App is
    // connecting or connected, the toggle is left out and only the choice is passed on.
    if (app.conn.disconnected()) app.toggle_connection();
  }
}

void top_bar(App& app, Region& region, float W) {
  const Palette& p = palette();
  const Response bar = region.allocate_exact_size({W, 40}, Sense::Hover);
  const float x0 = bar.rect.min.x, cy = bar.rect.center().y;
  widgets::icon(region, "brand", Rect{{x0, cy - 17}, {x0 + 34, cy + 17}}, Color32::white());
  const StyledText name(std::string(i18n::tr(app.ui_language, "app_name")), FontFamily::Jk700, 15, p[8]);
  // The colour tells premium from other accounts, while the text is the plan's name or the free
  // label.
  const StyledText plan(top_bar_plan_name(app), FontFamily::Jk600, 11, app.is_premium() ? p[0] : p[13]);
  Context& ctx = region.ctx();
  const float nh = name.lay_out(ctx)->size().y, ph = plan.lay_out(ctx)->size().y;
  // Name and plan are stacked without a gap and centred on the bar by their measured heights.
  const float top = cy - (nh + ph) / 2;
  name.paint_at(region, x0 + 44, top, HAnchor::Left, VAnchor::Top);
  plan.paint_at(region, x0 + 44, top + nh, HAnchor::Left, VAnchor::Top);

  const Rect bell{{bar.rect.max.x - 40, cy - 20}, {bar.rect.max.x, cy + 20}};
  const Response r = clickable(region, bell, Context::make_id("home-bell"));
  region.painter().rect_filled(bell, 12, r.hovered ? p[19] : p[29]);
  region.painter().rect_stroke(bell, 12, 1, p[16]);
  const ImVec2 bc = bell.center();
  widgets::icon(region, "bell", Rect{{bc.x - 10, bc.y - 10}, {bc.x + 10, bc.y + 10}}, p[12]);
  // The dot marks a support ticket that is not closed, and it is painted last so that it lies over
  // the bell.
  if (has_open_ticket(app)) region.painter().circle_filled({bc.x + 6, bc.y - 7}, 4, p[26]);
  if (r.clicked) app.navigate(Screen::of(SK::Support));
}

}  // namespace

// Text is painted from its top, but fonts differ in ascent, so equal tops would put their letters
// at different heights. The first row's ascent is taken off the wanted baseline: 100 with an
// ascent of 12 gives a top of 88. A layout without rows uses 0.8 of its height.
float top_for_baseline(Context& ctx, const StyledText& text, float baseline_y) {
  const auto galley = text.lay_out(ctx);
  const float offset = galley->rows.empty() ? 0.8f * galley->size().y : galley->rows.front().ascent;
  return baseline_y - offset;
}

// This only paints. The callers draw the card behind it, handle the click and pass the rectangle
// with the padding already removed.
void server_card(const App& app, const Region& region, const Rect& inner) {
  const Palette& p = palette();
  const float x0 = inner.min.x, x1 = inner.max.x, cy = inner.center().y;
  const Rect tile{{x0, cy - 22}, {x0 + 44, cy + 22}};
  region.painter().rect_filled(tile, 12, p[6]);
  const auto current = app.current_country();
  const ImVec2 tc = tile.center();
  if (current) widgets::flag(region, *current, tc.x, tc.y, 24);
  else widgets::icon(region, "globe", Rect{{tc.x - 11, tc.y - 11}, {tc.x + 11, tc.y + 11}}, p[0]);
  widgets::icon(region, "chevron-right", Rect{{x1 - 18, cy - 9}, {x1, cy + 9}}, p[14]);

  // Without a country the reading is a dash in the same colour and level that latency_look gives
  // for an unmeasured one.
  const LatencyLook look = current ? latency_look(app.pings, *current) : LatencyLook{"\xE2\x80\x94", 14, 0};
  // The ping goes first, since its left edge limits both texts. In an inner width of 300, a
  // reading 45 wide starts at 223, which leaves 223 - 14 - 58 = 151 for them.
  const Rect ping = ping_text(look).paint_at(region, x1 - 32, cy, HAnchor::Right, VAnchor::Center);

  const StyledText eyebrow =
      StyledText(std::string(i18n::tr(app.ui_language, "home_current_server")), FontFamily::Jk600, 11, p[14], 0.88f)
          .upper_case()
          .truncated_at(std::max(ping.min.x - 14 - (x0 + 58), 20.0f));
  StyledText name(current ? i18n::country_name(*current, app.ui_language)
                          : std::string(i18n::tr(app.ui_language, "home_choose_server")),
                  FontFamily::Jk700, 15, p[8]);
  // One line: a name too long for the card ends in an ellipsis before the ping, never
  // broken inside a word.
  if (current) name = name.truncated_at(std::max(ping.min.x - 14 - (x0 + 58), 20.0f));
  Context& ctx = region.ctx();
  const float eh = eyebrow.lay_out(ctx)->size().y, nh = name.lay_out(ctx)->size().y;
  // The two lines with 2 units between them are centred on the same line as the tile and the ping.
  const float top = cy - (eh + 2 + nh) / 2;
  eyebrow.paint_at(region, x0 + 58, top, HAnchor::Left, VAnchor::Top);
  name.paint_at(region, x0 + 58, top + eh + 2, HAnchor::Left, VAnchor::Top);
}

void uptime(const App& app, const Region& region, float centre_x, float line_y) {
  const Palette& p = palette();
  const StyledText label(fmt::format("{} · ", i18n::tr(app.ui_language, "home_uptime")), FontFamily::Jk400, 13, p[14]);
  const StyledText value(uptime_text(app.conn, app.now()), FontFamily::Mono700, 13, p[8]);
  Context& ctx = region.ctx();
  const float lw = label.lay_out(ctx)->size().x, vw = value.lay_out(ctx)->size().x;
  // Label and value are centred as one line and share one baseline, because they are set in
  // different fonts.
  const float left = centre_x - (lw + vw) / 2, baseline = line_y + 4.5f;
  label.paint_at(region, left, top_for_baseline(ctx, label, baseline), HAnchor::Left, VAnchor::Top);
  value.paint_at(region, left + lw, top_for_baseline(ctx, value, baseline), HAnchor::Left, VAnchor::Top);
}

void show(const Rect& pane, const Screen& screen, App& app, Region& region) {
  // A screen of another kind shows the server grid, and pane is used by the home layout alone.
  if (screen.kind != SK::Home) {
    servers::grid_body(app, region);
    return;
  }
  wide(pane, app, region);
}

// Blocks are stacked in the order of the calls, so moving a call moves its block on the page.
void show_compact(App& app, Region& region) {
  // The compact page frame has taken its margins already.
  const float W = region.available_width();
  top_bar(app, region, W);

  const StatusTexts st = status_texts(app, true);
  region.add_space(28);
  status_eyebrow(st).with_max_width(W).aligned(HAlign::Center).show(region);
  region.add_space(6);
  status_title(st).with_max_width(W).aligned(HAlign::Center).show(region);

  region.add_space(58);
  const Response strip = region.allocate_exact_size({W, 220}, Sense::Hover);
  // The square has a half side of 110 and so fills the strip's full height of 220.
  const Rect button = square_centred(strip.rect.center(), 110);
  const Response power = clickable(region, button, Context::make_id("home-power"));
  components::power_button(region, button, phase(app.conn), power.hovered);

  region.add_space(58);
  // Here the uptime takes space only while connected, so the blocks below move down by 38 when it
  // appears, unlike in the wide layout.
  if (app.conn.connected()) {
    const Response line = region.allocate_exact_size({W, 18}, Sense::Hover);
    uptime(app, region, line.rect.center().x, line.rect.center().y);
    region.add_space(20);
  }

  const Response slot = region.allocate_exact_size({W, 72}, Sense::Click);
  const Response srv = clickable(region, slot.rect, Context::make_id("home-server-card"));
  widgets::card(region.painter(), slot.rect, 16);
  server_card(app, region, slot.rect.shrink(14, 14, 14, 14));

  region.add_space(20);
  plan_card(app, region, W);
  region.add_space(20);
  const Response bw = region.allocate_exact_size({W, bandwidth_card_height()}, Sense::Hover);
  bandwidth_card(region, bw.rect, app.conn.connected(), app.rates.first, app.rates.second, app.usage,
                 app.ui_language);

  // The power click is applied before any navigation, and both wait until the last card has been
  // painted.
  if (power.clicked) app.toggle_connection();
  if (srv.clicked) app.navigate(Screen::of(SK::Servers));
}

}  // namespace tarnwell::gui::screens::home
