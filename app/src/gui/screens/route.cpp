// The routing mode: split routing, where the home country's sites connect directly, or
// everything through the tunnel. A change is saved at once and applied while connected.
#include "tarnwell/gui/screens/route.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "i18n/countries.h"
#include "i18n/i18n.h"
#include "tarnwell/gui/screens/page_layout.h"
#include "tarnwell/gui/screens/route_parts.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::screens::route {

namespace {

using layout::gap;
using SK = Screen::Kind;

// The texts and icon of one card. split is the value bypass_enabled takes when the card is chosen;
// title and description are translation keys, not shown text.
struct Option {
  bool split;
  const char* icon;
  const char* title;
  const char* description;
};
constexpr Option split_option{true, "split2", "route_split_title", "route_split_desc"};
constexpr Option all_option{false, "globe", "route_all_title", "route_all_desc"};

std::string tr(const App& app, std::string_view key) { return std::string(i18n::tr(app.ui_language, key)); }

Rect square_at(ImVec2 c, float side) { return Rect{{c.x - side / 2, c.y - side / 2}, {c.x + side / 2, c.y + side / 2}}; }

float radius(float r) { return widgets::whole_radius(r); }

// Every premultiplied channel scaled by f (v x f + 0.5, cut to a byte).
Color32 scaled(Color32 c, float f) {
  // Adding 0.5 before the cut rounds to the nearest value: 201 at 0.55 is 110.55, plus 0.5 is
  // 111.05, so 111.
  auto ch = [f](std::uint8_t v) { return static_cast<std::uint8_t>(static_cast<float>(v) * f + 0.5f); };
  return Color32::premultiplied(ch(c.r), ch(c.g), ch(c.b), ch(c.a));
}

float height_of(Region& region, const StyledText& t) { return t.lay_out(region.ctx())->size().y; }
float width_of(Region& region, const StyledText& t) { return t.lay_out(region.ctx())->size().x; }

// The badge over the split card's top edge.
void recommended_badge(App& app, Region& region, const Rect& card) {
  const float s = ui_scale();
  const Palette& p = palette();
  const float size = 10 * s;
  const StyledText text =
      StyledText(tr(app, "route_recommended"), FontFamily::Jk800, size, Color32::white(), 0.06f * size).upper_case();
  // The badge is 20 * s high and starts 10 * s above the card, so the card's edge runs through its
  // middle. The 36 * s beside the text is 26 before it, for the star, and 10 after it.
  const Rect badge = Rect::from_min_size({card.min.x + 18 * s, card.min.y - 10 * s},
                                         {width_of(region, text) + 36 * s, 20 * s});
  const Painter& paint = region.painter();
  widgets::accent_glow(paint, badge, radius(10 * s));
  paint.rect_filled(badge, radius(10 * s), p[0]);
  const float cy = badge.center().y;
  widgets::icon(region, "star-fill", square_at({badge.min.x + 15.5f * s, cy}, 11 * s), Color32::white());
  text.paint_at(region, badge.min.x + 26 * s, cy, HAnchor::Left, VAnchor::Center);
}

// The home country with its flag and the Change pill, inside the split card.
void home_row(App& app, Region& region, const Rect& row, bool selected, bool hovered) {
  const float s = ui_scale();
  const Palette& p = palette();
  const Painter& paint = region.painter();
  const float cy = row.center().y;
  paint.rect_filled(row, radius(14 * s), selected ? p[29] : p[19]);
  paint.rect_stroke(row, radius(14 * s), 1, selected ? (hovered ? p[3] : p[5]) : (hovered ? p[15] : p[17]));

  const std::string country = app.services().routing.home_country(app.config);
  const Rect box = Rect::from_min_size({row.min.x + 10 * s, cy - 16 * s}, {32 * s, 32 * s});
  paint.rect_filled(box, radius(10 * s), p[29]);
  paint.rect_stroke(box, radius(10 * s), 1, p[17]);
  widgets::flag(region, country, box.center().x, box.center().y, 22 * s);
  // On an unselected card a veil of the box's own colour at 55 percent is laid over the flag,
  // which fades it.
  if (!selected) paint.rect_filled(box, radius(10 * s), scaled(p[29], 0.55f));

  const Color32 accent = selected ? p[0] : p[13];
  const StyledText change(tr(app, "route_change"), FontFamily::Jk700, 12.5f * s, accent);
  const float change_width = width_of(region, change);
  // The 39 * s is 10 before the text, 5 between text and arrow, 14 for the arrow and 10 after it.
  // The pill is only painted; the whole row takes the click.
  const float pill_width = change_width + 39 * s;
  const Rect pill{{row.max.x - 10 * s - pill_width, cy - 15 * s}, {row.max.x - 10 * s, cy + 15 * s}};
  paint.rect_filled(pill, radius(15 * s), selected ? p[7] : p[18]);
  change.paint_at(region, pill.min.x + 10 * s, cy, HAnchor::Left, VAnchor::Center);
  widgets::icon(region, "chevron-down", square_at({pill.min.x + 10 * s + change_width + 5 * s + 7 * s, cy}, 14 * s),
                accent);

  const float x = box.max.x + 12 * s;
  const float label_size = 10.5f * s, name_size = 15 * s;
  const StyledText label = StyledText(tr(app, "route_mode_home_country_label"), FontFamily::Jk700, label_size, p[14],
                                      0.08f * label_size)
                               .upper_case();
  // The name gets the room between the flag box and the pill less a gap of 10 * s, but at least 40
  // * s; a longer name is cut.
  const StyledText name = StyledText(i18n::country_name(country, app.ui_language), FontFamily::Jk800, name_size,
                                     selected ? p[8] : p[13], -0.01f * name_size)
                              .truncated_at(std::max(10 * s, std::max(40 * s, pill.min.x - 10 * s - x)));
  const float label_h = height_of(region, label), name_h = height_of(region, name);
  const float top = cy - (label_h + name_h + 2) / 2;
  label.paint_at(region, x, top, HAnchor::Left, VAnchor::Top);
  name.paint_at(region, x, top + label_h + 2, HAnchor::Left, VAnchor::Top);
}

}  // namespace

// Measures, senses, paints and then acts on one card, and returns where the card and its inner row
// were placed. A click changes the config after painting, so this card shows its new state from
// the next frame on.
CardRects option_card(App& app, Region& region, float width, bool split) {
  const float s = ui_scale();
  const Palette& p = palette();
  const Option& option = split ? split_option : all_option;
  const bool selected = app.config.bypass_enabled == split;
  // Room for the badge, which rises above the card's top edge.
  if (split) gap(region, 10);

  // The 96 * s is 18 margin, 46 icon badge, 14 gap and 18 margin at the right.
  const float text_width = std::max(10 * s, width - 96 * s);
  const StyledText title = StyledText(tr(app, option.title), FontFamily::Jk800, 16 * s, p[8], -0.01f * 16 * s)
                               .with_line_height(std::round(16 * 1.25f * s))
                               .with_max_width(text_width);
  const StyledText description = StyledText(tr(app, option.description), FontFamily::Jk400, 13 * s, p[13])
                                     .with_line_height(std::round(13 * 1.5f * s))
                                     .with_max_width(text_width);
  const float title_h = height_of(region, title);
  // The content is at least as high as the icon badge, so short texts do not let it spill out.
  const float content = std::max(46 * s, title_h + 6 * s + height_of(region, description));
  // At scale 1 a title 20 high and a description 40 high give content of 66. The plain card is
  // then 36 + 66 = 102 high, and the split card adds the 14 gap and the 52 row for 168.
  const float card_h = std::round(36 * s + content + (split ? 14 * s + 52 * s : 0));

  // The home-country row lies inside the card and senses first, so a click on it is its own.
  const Rect k = Rect::from_min_size(region.cursor(), {width, card_h});
  CardRects rects{k, std::nullopt};
  Response home;
  if (split) {
    // Follows from the same sums as card_h: in that example the row runs from 98 to 150 below the
    // card's top, which leaves the 18 margin at the bottom.
    rects.home_row = Rect{{k.min.x + 18 * s, k.min.y + 18 * s + content + 14 * s},
                          {k.max.x - 18 * s, k.min.y + 18 * s + content + 14 * s + 52 * s}};
    home = region.interact(*rects.home_row, Context::make_id("route-home"), Sense::Click);
  }
  region.allocate_exact_size(k.size(), Sense::Click);
  // The number in the id keeps the two cards apart, as both are drawn on the same page.
  const Response card = region.interact(k, Context::make_id("route-card", split ? 1 : 0), Sense::Click);
  // The inner row can take the hover for itself, so either of the two lights up the card.
  const bool hovered = card.hovered || home.hovered;
  if (hovered) region.ctx().set_cursor(Cursor::PointingHand);

  const Painter& paint = region.painter();
  // Negative values grow the rectangle into a halo 4 * s wide around the selected card.
  if (selected) paint.rect_filled(k.shrink(-4 * s, -4 * s, -4 * s, -4 * s), radius(24 * s), p[6]);
  paint.rect_filled(k, radius(20 * s), selected ? p[7] : p[29]);
  paint.rect_stroke(k, radius(20 * s), 1.5f, selected ? p[0] : hovered ? p[15] : p[16]);

  const Rect badge = Rect::from_min_size({k.min.x + 18 * s, k.min.y + 18 * s}, {46 * s, 46 * s});
  paint.rect_filled(badge, radius(13 * s), selected ? p[0] : p[6]);
  widgets::icon(region, option.icon, square_at(badge.center(), 24 * s), selected ? Color32::white() : p[0]);
  const float text_x = badge.max.x + 14 * s;
  title.paint_at(region, text_x, k.min.y + 18 * s, HAnchor::Left, VAnchor::Top);
  description.paint_at(region, text_x, k.min.y + 18 * s + title_h + 6 * s, HAnchor::Left, VAnchor::Top);

  if (split) {
    recommended_badge(app, region, k);
    home_row(app, region, *rects.home_row, selected, home.hovered);
  }

  // A present search text, even an empty one, is what opens the country dialog.
  if (home.clicked) app.picker_search = std::string();
  // Clicking the home row of the unselected split card does both: it opens the dialog and switches
  // the mode. A click on the card already chosen saves nothing.
  if (!selected && (card.clicked || home.clicked)) {
    app.config.bypass_enabled = split;
    // Saved, and applied while connected; the home country did not change.
    app.apply_settings(false);
  }
  return rects;
}

BodyRects show(App& app, Region& region, float page_width) {
  const float s = ui_scale();
  const Palette& p = palette();
  // Takes off the left and right margins of 24 that page sets, so the width passed in has to be
  // the full page width.
  const float w = page_width - 48 * s;
  BodyRects rects;
  layout::with_width(region, w, [&](Region& r) {
    StyledText(tr(app, "route_eyebrow"), FontFamily::Jk700, 11 * s, p[0], 0.14f * 11 * s).upper_case().show(r);
    gap(r, 8);
    StyledText(tr(app, "route_title"), FontFamily::Jk800, 27 * s, p[8], -0.02f * 27 * s)
        .with_line_height(std::round(27 * 1.15f * s))
        .with_max_width(w)
        .show(r);
    gap(r, 10);
    StyledText(tr(app, "route_desc"), FontFamily::Jk400, 14.5f * s, p[13])
        .with_line_height(std::round(14.5f * 1.5f * s))
        .with_max_width(w)
        .show(r);
    gap(r, 24);
    widgets::eyebrow(tr(app, "route_mode_label")).show(r);
    gap(r, 10);
    rects.split = option_card(app, r, w, true);
    gap(r, 14);
    // Drawn second, so it already sees a click on the split card in the same frame. The other way
    // round, the split card catches up in the next one.
    rects.all = option_card(app, r, w, false);
  });
  return rects;
}

void footer(App& app, Region& region, float page_width) {
  layout::with_width(region, page_width - 48 * ui_scale(), [&](Region& r) {
    // The choice was saved when the card was clicked, so going on only changes the screen.
    if (widgets::primary_button(r, tr(app, "route_continue"), std::nullopt, "arrow-right", true, false).clicked)
      app.navigate(Screen::of(SK::Settings));
  });
}

void page(App& app, Region& region) {
  // Read before the frame narrows the region, since show subtracts the margins itself; the inner
  // width would lose them twice.
  const float page_width = region.available_width();
  layout::framed(region, scaled_margin(24, 24, 32, 16), [&](Region& inner) { show(app, inner, page_width); });
}

void footer_page(App& app, Region& region) {
  // Measured outside the frame for the same reason as in page.
  const float page_width = region.available_width();
  layout::framed(region, scaled_margin(24, 24, 14, 16), [&](Region& inner) { footer(app, inner, page_width); });
}

}  // namespace tarnwell::gui::screens::route
