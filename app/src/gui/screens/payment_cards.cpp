/*
 * Draws the two clickable entries of the payment page: a plan with its price, and a payment method
 * with its icon. Both claim a click area, paint over the rectangle it returns and give back
 * whether it was clicked; they change nothing in the app, so the caller has to act on the click.
 * Texts are laid out before they are painted, because the measured heights decide how a block is
 * centred and, for a method, how tall the row is.
 */
#include "tarnwell/gui/screens/payment_cards.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "i18n/i18n.h"
#include "tarnwell/gui/screens/payment_price.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::screens::payment {

namespace {

Rect square_at(ImVec2 c, float side) { return Rect{{c.x - side / 2, c.y - side / 2}, {c.x + side / 2, c.y + side / 2}}; }

// A pill with an upper-case text, its left edge at x and its centre at cy.
void badge_pill(const Region& region, std::string_view text, float x, float cy, float height, float text_size,
                Color32 fill, Color32 ink) {
  const float s = ui_scale();
  const StyledText t =
      StyledText(std::string(text), FontFamily::Jk800, text_size, ink, 0.06f * text_size).upper_case();
  // The text is measured first because the pill is as wide as the text plus 7 * s on either side:
  // at scale 1 a text 40 wide gives a pill 54 wide.
  const float tw = t.lay_out(region.ctx())->size().x;
  const Rect pill{{x, cy - height / 2}, {x + tw + 14 * s, cy + height / 2}};
  region.painter().rect_filled(pill, widgets::whole_radius(height / 2), fill);
  t.paint_at(region, pill.min.x + 7 * s, cy, HAnchor::Left, VAnchor::Center);
}

}  // namespace

// Turns the icon value of a method into an icon name; a missing or unknown value falls back to the
// plain card. The flag set for "sbp" makes method_row paint that icon with a white tint, a smaller
// inset and another tile colour.
MethodIcon method_icon(const std::optional<std::string>& icon) {
  static constexpr std::pair<std::string_view, std::string_view> names[] = {
      {"card", "pay-card"}, {"crypto", "pay-crypto"}, {"wallet", "wallet"},
      {"gift", "gift"},     {"redeem", "ticket"},     {"web", "globe"},
  };
  if (icon) {
    if (*icon == "sbp") return {"pay-sbp", true};
    for (const auto& [value, name] : names)
      if (*icon == value) return {name, false};
  }
  return {"credit-card", false};
}

bool plan_card(App& app, Region& region, float w, const tw_api::Plan& plan, PlanCardLook look) {
  const float s = ui_scale();
  const Palette& p = palette();
  const i18n::Lang lang = app.ui_language;
  const Response r = widgets::click_area(region, w, 72 * s);
  const Rect& rect = r.rect;
  const Painter& paint = region.painter();
  const float rad = widgets::whole_radius(18 * s);
  if (look.selected) {
    // The glow goes down before the gradient, so the card covers its inner part and just the rim
    // shows.
    widgets::accent_glow(paint, rect, widgets::whole_radius(18 * s));
    widgets::paint_gradient(region, paint, rect, rad);
    widgets::paint_round_path(paint, rect, rad, rect.max.x - 26 * s, rect.min.y + 26 * s, 60 * s,
                              Color32::premultiplied(31, 31, 31, 31));
  } else {
    paint.rect_filled(rect, rad, r.hovered ? p[19] : p[29]);
    paint.rect_stroke(rect, rad, 1.5f, p[16]);
  }
  const Color32 main = look.selected ? Color32::white() : p[8];
  const float cy = rect.center().y;
  Context& ctx = region.ctx();

  const float title_size = 16.5f * s;
  const StyledText title(i18n::tr_plural(lang, "plan_duration", plan.duration_days), FontFamily::Jk800, title_size,
                         main, -0.01f * title_size);
  std::optional<StyledText> per_month;
  if (plan.price_per_month)
    per_month = StyledText(i18n::tr_args(lang, "payment_plan_per_month", {format_price(*plan.price_per_month, plan.currency)}),
                           FontFamily::Jk400, 12.5f * s,
                           look.selected ? Color32::premultiplied(209, 209, 209, 209) : p[13]);
  const float th = title.lay_out(ctx)->size().y;
  const float left_h = th + (per_month ? 2 + per_month->lay_out(ctx)->size().y : 0);
  const float left = rect.min.x + 18 * s, top = cy - left_h / 2;
  const Rect title_box = title.paint_at(region, left, top, HAnchor::Left, VAnchor::Top);
  if (per_month) per_month->paint_at(region, left, top + th + 2, HAnchor::Left, VAnchor::Top);

  // The pill is placed from the box the title was painted in, so it follows titles of differing
  // length. Its colours are swapped on the selected card, where the accent fill would sink into
  // the gradient.
  if (look.best)
    badge_pill(region, i18n::tr(lang, "payment_plan_best"), title_box.max.x + 8 * s, title_box.center().y, 16 * s,
               9 * s, look.selected ? Color32::white() : p[0], look.selected ? p[2] : Color32::white());

  const float price_size = 15.5f * s;
  const StyledText price = StyledText(format_price(plan.price, plan.currency), FontFamily::Mono700, price_size, main,
                                      -0.01f * price_size);
  std::optional<StyledText> saving;
  // A missing, zero or negative percentage gives no saving line, and the price is then centred
  // alone.
  if (plan.save_pct && *plan.save_pct > 0)
    saving = StyledText(i18n::tr_args(lang, "payment_plan_save", {std::to_string(*plan.save_pct)}),
                        FontFamily::Jk700, 11 * s, look.selected ? Color32::premultiplied(230, 230, 230, 230) : p[20]);
  const float ph = price.lay_out(ctx)->size().y;
  const float right_h = ph + (saving ? 3 * s + saving->lay_out(ctx)->size().y : 0);
  const float right = rect.max.x - 18 * s, rtop = cy - right_h / 2;
  price.paint_at(region, right, rtop, HAnchor::Right, VAnchor::Top);
  if (saving) saving->paint_at(region, right, rtop + ph + 3 * s, HAnchor::Right, VAnchor::Top);
  return r.clicked;
}

bool method_row(App& app, Region& region, float w, const tw_api::PaymentMethod& method, MethodRowLook look) {
  const float s = ui_scale();
  const Palette& p = palette();
  const i18n::Lang lang = app.ui_language;
  Context& ctx = region.ctx();

  // For the id "web" translated texts replace whatever label and subtitle the method carries;
  // visible_methods builds its fallback entry with neither.
  const bool web = method.id == "web";
  std::string title_text = web ? std::string(i18n::tr(lang, "payment_web")) : method.label;
  std::optional<std::string> subtitle_text;
  if (web) subtitle_text = std::string(i18n::tr(lang, "payment_web_desc"));
  else if (method.subtitle && !method.subtitle->empty()) subtitle_text = *method.subtitle;
  const StyledText title(std::move(title_text), FontFamily::Jk700, 15 * s, p[8]);
  std::optional<StyledText> subtitle;
  // The 126 * s is the width taken by the rest of the row: 74 before the text (16 margin, 44 tile,
  // 14 gap) and 52 after it for the mark at the right edge. A longer subtitle wraps and makes the
  // row taller.
  if (subtitle_text)
    subtitle = StyledText(*subtitle_text, FontFamily::Jk400, 12.5f * s, p[13]).with_max_width(w - 126 * s);
  const float th = title.lay_out(ctx)->size().y;
  const float sh = subtitle ? subtitle->lay_out(ctx)->size().y + 2 : 0;
  // The tile's 44 * s is the least content height. At scale 1 a subtitle 16 high gives max(21 +
  // 18, 44) + 28 = 72, and one 32 high gives max(21 + 34, 44) + 28 = 83.
  const float height = std::round(28 * s + std::max(21 * s + sh, 44 * s));

  const Response r = widgets::click_area(region, w, height);
  const Rect& rect = r.rect;
  const Painter& paint = region.painter();
  const float cy = rect.center().y;
  if (look.selected) {
    // A negative shrink grows the rectangle, which leaves a halo 4 * s wide; its corner of 20 * s
    // is the row's 16 * s plus that width.
    const float g = 4 * s;
    paint.rect_filled(rect.shrink(-g, -g, -g, -g), widgets::whole_radius(20 * s),
                      Color32::premultiplied(20, 15, 41, 41));
  }
  const float rad = widgets::whole_radius(16 * s);
  paint.rect_filled(rect, rad, look.selected ? p[7] : r.hovered ? p[19] : p[29]);
  paint.rect_stroke(rect, rad, 1.5f, look.selected ? p[0] : p[16]);

  const MethodIcon icon = method_icon(method.icon);
  const Rect tile{{rect.min.x + 16 * s, cy - 22 * s}, {rect.min.x + 60 * s, cy + 22 * s}};
  paint.rect_filled(tile, widgets::whole_radius(12 * s), icon.own_colours ? p[18] : p[6]);
  // Inside the 44 * s tile this leaves an icon of 28 * s for one with its own colours and 24 * s
  // for a tinted one.
  const float inset = (icon.own_colours ? 8 : 10) * s;
  widgets::icon(region, icon.name, tile.shrink(inset, inset, inset, inset), icon.own_colours ? Color32::white() : p[0]);

  const float x = tile.max.x + 14 * s, top = cy - (th + sh) / 2;
  const Rect title_box = title.paint_at(region, x, top, HAnchor::Left, VAnchor::Top);
  if (subtitle) subtitle->paint_at(region, x, top + th + 2, HAnchor::Left, VAnchor::Top);
  if (method.badge && !method.badge->empty())
    badge_pill(region, *method.badge, title_box.max.x + 8 * s, title_box.center().y, 17 * s, 9.5f * s, p[21], p[20]);

  if (!look.single)
    widgets::status_dot(paint, rect.max.x - 27 * s, cy, 22 * s, look.selected, false);
  else
    widgets::icon(region, "chevron-right", square_at({rect.max.x - 25 * s, cy}, 18 * s), p[14]);
  return r.clicked;
}

}  // namespace tarnwell::gui::screens::payment
