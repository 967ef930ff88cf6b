// The server list: the wide grid of location cards in the content pane and the compact
// list page. Both read the application every frame and act through its actions.
#include "tarnwell/gui/screens/servers.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "i18n/countries.h"
#include "i18n/i18n.h"
#include "tarnwell/gui/screens/account_browser.h"
#include "tarnwell/gui/screens/servers_order.h"
#include "tarnwell/gui/screens/servers_screen.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::screens::servers {

namespace {

using i18n::tr;

// Takes a centre point and a side length, so an icon can be placed by the same centre that the
// spinner uses.
Rect square_at(ImVec2 c, float side) { return {{c.x - side / 2, c.y - side / 2}, {c.x + side / 2, c.y + side / 2}}; }

// Measuring and painting both build their text here, so the width reserved for the button matches
// what is drawn. The wording follows ping_in_flight, which means the button can change width when
// a test starts or ends.
StyledText test_label(const App& app) {
  return StyledText(std::string(tr(app.ui_language, app.ping_in_flight ? "servers_testing" : "servers_test")),
                    FontFamily::Jk600, 13, palette()[0]);
}

std::string count_text(const App& app, std::size_t n) {
  return i18n::tr_plural(app.ui_language, "servers_count", static_cast<std::int64_t>(n));
}

// Picks the clicked location after the list is drawn, so the list is not changed under itself.
void apply_pick(App& app, const std::optional<std::string>& picked) {
  if (picked) app.select_country(*picked);
}

}  // namespace

// Must stay the same sum as in test_button: header and grid_body use this width to right-align the
// button's region before the button draws itself. Text 60 wide gives 104, made of 32 before the
// text for the mark and 12 after it.
float test_button_width(App& app, Region& region) {
  return test_label(app).lay_out(region.ctx())->size().x + 24 + 20;
}

// The button stays clickable during a test, so this early return is what stops repeated clicks
// from starting another one.
void run_test(App& app) {
  if (app.ping_in_flight) return;
  app.send(backend::command::LoadCountries{});
  app.ping_servers(true);
}

void test_button(App& app, Region& region) {
  const Palette& p = palette();
  const StyledText label = test_label(app);
  const float w = label.lay_out(region.ctx())->size().x + 24 + 20;
  const Response slot = region.allocate_exact_size({w, 30}, Sense::Click);
  // The slot only reserves the space. Hover and click are read under a fixed id, which does not
  // depend on what was laid out before the button or on its changing label.
  const Response r = region.interact(slot.rect, Context::make_id("servers-test"), Sense::Click);
  if (r.hovered) region.ctx().set_cursor(Cursor::PointingHand);
  const Rect& rect = r.rect;
  const float cy = rect.center().y;
  region.painter().rect_filled(rect, 15, r.hovered ? p[5] : p[6]);
  // The spinner and the icon share this centre. The 15-wide icon covers 11.5 to 26.5 from the left
  // edge, which leaves 5.5 before the text at 32.
  const ImVec2 mark{rect.min.x + 19, cy};
  if (app.ping_in_flight) widgets::spinner(region, mark, 5.5f, 2, p[0]);
  else widgets::paint_icon(region.painter(), "signal", square_at(mark, 15), p[0]);
  label.paint_at(region, rect.min.x + 32, cy, HAnchor::Left, VAnchor::Center);
  if (r.clicked) run_test(app);
}

// Everything is placed inside one 40-high row: the back button at the left, the title after it and
// the test button against the right edge. The back click is only remembered at first and navigates
// once the whole row is drawn.
void header(App& app, Region& region) {
  const Palette& p = palette();
  const float avail = region.available_width();
  const Response row = region.allocate_exact_size({avail, 40}, Sense::Hover);
  Region line = region.child(row.rect, region.clip_rect());
  const bool back = widgets::back_button(line).clicked;
  const float x = row.rect.min.x + 40 * ui_scale() + 12;
  const float cy = row.rect.center().y;
  const StyledText title(std::string(tr(app.ui_language, "servers_title")), FontFamily::Jk800, 22, p[8], -0.44f);
  // The title normally leaves 110 of the row free, so a row of 400 gives it 290. On a narrow row
  // the measured text width wins, so its region is never narrower than the title itself.
  const float title_w = std::max(avail - 110, title.lay_out(region.ctx())->size().x);
  Region title_region = line.child(Rect{{x, row.rect.min.y}, {x + title_w, row.rect.max.y}});
  title.paint_at(title_region, x, cy, HAnchor::Left, VAnchor::Center);
  const float bw = test_button_width(app, region);
  // The height of 15 above and below the centre matches the 30 that test_button allocates.
  Region button = line.child(Rect{{row.rect.max.x - bw, cy - 15}, {row.rect.max.x, cy + 15}}, region.clip_rect());
  test_button(app, button);
  if (back) app.navigate(Screen::of(Screen::Kind::Home));
}

// Wraps the chips by hand, tracking the next position in x and y and the tallest chip of the
// current line. With 300 available and chips 120 wide, the first two start at 0 and 128; the third
// would end at 376, so it moves to the next line.
void region_chips(App& app, Region& region) {
  const float left = region.cursor().x, right = region.max_rect().max.x;
  const float top = region.cursor().y;
  float x = left, y = top, line_h = 0;
  std::optional<std::string> chosen;
  for (const std::string& key : region_keys(app.countries)) {
    const std::string text(tr(app.ui_language, "region_" + key));
    const ImVec2 size = widgets::chip_size(region, text, false);
    // The first test keeps a chip that is wider than the whole row at the start of its line;
    // without it, such a chip would leave an empty line above itself.
    if (x > left && x + size.x > right) {
      x = left;
      y += line_h + 8;
      line_h = 0;
    }
    // The chip lays itself out at the wrapped position; it paints within the row's clip.
    Region cell = region.child(Rect::from_min_size({x, y}, size), region.clip_rect());
    // Naming the chip by its region key keeps its identity when other regions appear or vanish as
    // the country list changes.
    cell.name_next(Context::make_id("region-chip:" + key));
    const auto style = key == app.region_filter ? widgets::ChipStyle::AccentStrong : widgets::ChipStyle::Outline;
    if (widgets::chip(cell, text, style).clicked) chosen = key;
    x += size.x + 8;
    line_h = std::max(line_h, size.y);
  }
  // The chips sit in child regions, so the block they cover is claimed from the parent here in one
  // step. Without it the next content would be laid over them.
  region.allocate_exact_size({right - left, y + line_h - top}, Sense::Hover);
  // Stored after the loop because each chip compares itself with region_filter; changing it
  // halfway would draw some chips against the old filter and some against the new one.
  if (chosen) app.region_filter = *chosen;
}

// Draws one location and reports a click, leaving the selection to the caller. Parts are placed
// inward from both edges, and the name gets what is left between the flag and the signal bars. A
// list row 360 wide has its latency text ending at 314, bars from 234 and a name from 62, which
// leaves 160 for the name after a gap of 12.
bool location_row(App& app, Region& region, const tw_api::Country& country, float width, bool list_mode) {
  const Palette& p = palette();
  const Response slot = region.allocate_exact_size({width, 60}, Sense::Click);
  // The prefix keeps the list row and the grid card of the same country from sharing an id.
  const Response r = region.interact(slot.rect, Context::make_id(list_mode ? "srv-row:" + country.country
                                                                           : "srv-card:" + country.country),
                                     Sense::Click);
  if (r.hovered) region.ctx().set_cursor(Cursor::PointingHand);
  const Rect& rect = r.rect;
  const Painter& paint = region.painter();
  const float cy = rect.center().y, left = rect.min.x, right = rect.max.x;
  const bool selected = app.current_country() == country.country;

  // Negative shrink values grow the rectangle by 4 on each side. It has to be painted before the
  // card, which then covers all but a ring. The radius of 18 is the card's 14 plus those 4, and
  // the ring fits in the 8 or 10 left between locations.
  if (selected) paint.rect_filled(rect.shrink(-4, -4, -4, -4), 18, p[6]);
  const Color32 outline = selected ? p[0] : r.hovered ? p[15] : p[16];
  paint.rect_filled(rect, 14, p[29]);
  paint.rect_stroke(rect, 14, 1, outline);

  const Rect tile{{left + 14, cy - 18}, {left + 50, cy + 18}};
  paint.rect_filled(tile, 10, p[18]);
  widgets::flag(region, country.country, tile.center().x, cy, 20);

  const float d = list_mode ? 20 : 18;
  widgets::status_dot(paint, right - 14 - d / 2, cy, d, selected, true);

  // A location without a ping result still gets a look, with placeholder text and level 0, so no
  // separate case is needed here.
  const LatencyLook look = latency_look(measured_latency(app.pings, country.country));
  const float anchor = right - 14 - d - 12;
  StyledText(look.text, FontFamily::Mono700, 12, p[look.color]).paint_at(region, anchor, cy, HAnchor::Right, VAnchor::Center);
  // The latency text gets a fixed allowance of 50 or 48 instead of its measured width, so the bars
  // line up from row to row whatever the number of digits.
  const float bars_left = anchor - (list_mode ? 50 : 48) - 12 - 18;
  widgets::signal_bars(region, bars_left, cy + 7, look.level);

  const float name_x = left + 62;
  // On very narrow cards the space left can be small or negative; the lower bounds keep a positive
  // width for truncation, even if the name then reaches the bars.
  const float name_w = std::max({bars_left - 12 - name_x, 40.0f, 10 * ui_scale()});
  const StyledText name =
      StyledText(i18n::country_name(country.country, app.ui_language), FontFamily::Jk700, list_mode ? 15.0f : 14.0f, p[8])
          .truncated_at(name_w);
  if (!country.is_premium) {
    name.paint_at(region, name_x, cy, HAnchor::Left, VAnchor::Center);
  } else {
    const StyledText premium(std::string(tr(app.ui_language, "servers_premium")), FontFamily::Jk400, 12, p[13]);
    const float h1 = name.lay_out(region.ctx())->size().y, h2 = premium.lay_out(region.ctx())->size().y;
    const float gap = list_mode ? 1.0f : 0.0f;
    // Centres name and premium line as one block. Heights of 18 and 14 with a gap of 1 make 33, so
    // the name starts 16.5 above the centre.
    const float top = cy - (h1 + gap + h2) / 2;
    name.paint_at(region, name_x, top, HAnchor::Left, VAnchor::Top);
    premium.paint_at(region, name_x, top + h1 + gap, HAnchor::Left, VAnchor::Top);
  }
  return r.clicked;
}

// Taking the opener as a parameter lets a caller decide how the address is opened; the shorter
// overload passes the system one. The address is built only on a click.
void vote_link(App& app, Region& region, float width, platform::UrlOpener& opener) {
  const Response r = account::action_row(region, width, "globe", tr(app.ui_language, "servers_vote"), std::nullopt,
                                         widgets::ChipStyle::Accent, widgets::RowTrailing::icon_named("external-link"));
  // A browser that does not start is not worth a message.
  if (r.clicked) (void)opener.open(vote_url(account::site_origin(), app.ui_language));
}

void vote_link(App& app, Region& region, float width) { vote_link(app, region, width, platform::system_url_opener()); }

// Draws into a child column of the given width, then claims the column's used height in the parent
// so that following content starts below it. The picked location is applied last.
void show(float width, App& app, Region& region) {
  const ImVec2 at = region.cursor();
  Region col = region.child(Rect{at, {at.x + width, region.max_rect().max.y}}, region.clip_rect());
  header(app, col);
  col.add_space(14);
  region_chips(app, col);
  col.add_space(18);
  // Grouping comes after the chips, so a filter clicked in this frame already decides the count
  // and the rows below.
  const auto listed = group_countries_by_region(app.countries, app.region_filter, app.ui_language);
  widgets::eyebrow(count_text(app, listed.size())).show(col);
  col.add_space(14);
  std::optional<std::string> picked;
  for (const auto& c : listed) {
    // Keeps a copy of the code, which apply_pick uses once all rows are drawn.
    if (location_row(app, col, c, width, true)) picked = c.country;
    col.add_space(8);
  }
  col.add_space(6);
  vote_link(app, col, width);
  region.allocate_exact_size({width, col.used_height()}, Sense::Hover);
  apply_pick(app, picked);
}

// Adds the page margins around show: 20 at each side, 16 above and 24 below. With 400 available
// the column is 360 wide.
void page(App& app, Region& region) {
  const ImVec2 at = region.cursor();
  const Rect inner{{at.x + 20, at.y + 16}, {region.max_rect().max.x - 20, region.max_rect().max.y}};
  Region body = region.child(inner, region.clip_rect());
  show(inner.width(), app, body);
  region.allocate_exact_size({region.available_width(), 16 + body.used_height() + 24}, Sense::Hover);
}

// Groups the countries before drawing the chips, because the heading above them needs the count. A
// filter clicked here therefore changes the cards in the next frame, unlike in show.
void grid_body(App& app, Region& region) {
  const Palette& p = palette();
  const float w = region.available_width();
  const auto listed = group_countries_by_region(app.countries, app.region_filter, app.ui_language);

  const StyledText title(std::string(tr(app.ui_language, "servers_title")), FontFamily::Jk800, 26, p[8], -0.52f);
  const StyledText count(count_text(app, listed.size()), FontFamily::Jk400, 13, p[13]);
  const float title_h = title.lay_out(region.ctx())->size().y, count_h = count.lay_out(region.ctx())->size().y;
  const Response head = region.allocate_exact_size({w, title_h + 4 + count_h}, Sense::Hover);
  // Leaves 106 at the right of the heading for the test button; the clamp prevents a negative
  // width when the pane is narrower than that.
  Region block = region.child(Rect{head.rect.min, {head.rect.min.x + std::max(0.0f, w - 106), head.rect.max.y}});
  title.paint_at(block, head.rect.min.x, head.rect.min.y, HAnchor::Left, VAnchor::Top);
  count.paint_at(block, head.rect.min.x, head.rect.min.y + title_h + 4, HAnchor::Left, VAnchor::Top);
  const float bw = test_button_width(app, region), cy = head.rect.center().y;
  Region button = region.child(Rect{{head.rect.max.x - bw, cy - 15}, {head.rect.max.x, cy + 15}}, region.clip_rect());
  test_button(app, button);

  region.add_space(20);
  region_chips(app, region);
  region.add_space(16);

  std::optional<std::string> picked;
  if (listed.empty()) {
    // An empty application list is treated as still loading, while a filled list with no match for
    // the filter gets the empty message.
    StyledText(std::string(tr(app.ui_language, app.countries.empty() ? "loading" : "servers_empty")), FontFamily::Jk400, 13,
               p[14])
        .show(region);
  } else {
    const GridColumns cols = grid_columns(w);
    // Steps through the list one line of cards at a time. At a width of 940 there are 3 columns of
    // 306, starting at 0, 316 and 632; the second bound in the inner loop ends a last line that is
    // not full.
    for (std::size_t i = 0; i < listed.size(); i += static_cast<std::size_t>(cols.count)) {
      const Response line = region.allocate_exact_size({w, 60}, Sense::Hover);
      for (std::size_t j = 0; j < static_cast<std::size_t>(cols.count) && i + j < listed.size(); ++j) {
        const float x = line.rect.min.x + static_cast<float>(j) * (cols.card_width + 10);
        // location_row allocates at its region's cursor, so each card needs its own child to land
        // in the right column.
        Region cell = region.child(Rect::from_min_size({x, line.rect.min.y}, {cols.card_width, 60}), region.clip_rect());
        if (location_row(app, cell, listed[i + j], cols.card_width, false)) picked = listed[i + j].country;
      }
      region.add_space(10);
    }
  }
  region.add_space(6);
  vote_link(app, region, w);
  apply_pick(app, picked);
}

}  // namespace tarnwell::gui::screens::servers
