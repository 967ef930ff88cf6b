/*
 * Draws the subscription card of the home screen, a gradient panel with an icon, three lines of
 * text and a mark at the right, and acts on its click. The texts are measured first, since they
 * set the card's height; then the space is claimed, the panel painted and the content laid over
 * it. The panel painting is a function of its own that takes its corner, shadow and disc as
 * arguments.
 */
#include "tarnwell/gui/screens/plan_card.h"

#include <algorithm>
#include <cmath>

#include "tarnwell/gui/screens/home_view.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/theme.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::widgets {

void plan_badge(const Region& region, const Rect& rect, float corner_radius, bool shadow, BadgeDisc disc) {
  const Painter& painter = region.painter();
  const float radius = whole_radius(corner_radius);
  if (shadow) accent_glow(painter, rect, radius);
  paint_gradient(region, painter, rect, radius);
  const float r = disc.diameter / 2;
  // The insets run from the top right corner, and negative ones push the disc outside. With {-30,
  // -30, 140} the radius is 70 and the centre lies 40 left of the right edge and 40 below the top,
  // so the disc reaches 30 past both.
  paint_round_path(painter, rect, radius, rect.max.x - disc.dx - r, rect.min.y + disc.dy + r, r,
                   Color32::premultiplied(20, 20, 20, 20));
}

}  // namespace tarnwell::gui::widgets

namespace tarnwell::gui::screens::home {

Response plan_card(App& app, Region& region, float width) {
  const PlanFace face = plan_face(app);
  const PlanCardTexts texts = plan_card_texts(app, face);
  // Text starts 78 from the left, and the other 52 keep it clear of the mark at the right. The
  // lower bound keeps the wrap width positive on a very narrow card.
  const float wrap = std::max(width - 130, 10 * ui_scale());
  const StyledText eyebrow =
      StyledText(texts.eyebrow, FontFamily::Jk700, 11, Color32::premultiplied(217, 217, 217, 217), 1.32f).upper_case();
  StyledText title(texts.title, FontFamily::Jk700, 16, Color32::white(), -0.16f);
  title.max_width = wrap;
  StyledText subtitle(texts.subtitle, FontFamily::Jk400, 12, Color32::premultiplied(204, 204, 204, 204));
  subtitle.max_width = wrap;
  Context& ctx = region.ctx();
  const float eh = eyebrow.lay_out(ctx)->size().y, th = title.lay_out(ctx)->size().y,
              sh = subtitle.lay_out(ctx)->size().y;
  const float h = eh + 2 + th + 2 + sh;
  // The 44 is the icon tile, so the card is at least 80 high; texts that make up 50 give 86.
  const float height = std::round(std::max(h, 44.0f) + 36);

  const Response slot = region.allocate_exact_size({width, height}, Sense::Click);
  const Response r = region.interact(slot.rect, Context::make_id("home-plan-card"), Sense::Click);
  if (r.hovered) ctx.set_cursor(Cursor::PointingHand);
  const Rect& card = slot.rect;
  widgets::plan_badge(region, card, 20, true, {-30, -30, 140});

  const float x0 = card.min.x, cy = card.center().y;
  const Rect tile{{x0 + 20, cy - 22}, {x0 + 64, cy + 22}};
  region.painter().rect_filled(tile, 12, Color32::premultiplied(46, 46, 46, 46));
  const ImVec2 tc = tile.center();
  widgets::icon(region, "crown-fill", Rect{{tc.x - 11, tc.y - 11}, {tc.x + 11, tc.y + 11}}, Color32::white());

  // The three lines are centred as one block, and y walks down by the measured heights with the
  // same gaps of 2 that went into h.
  float y = cy - h / 2;
  eyebrow.paint_at(region, x0 + 78, y, HAnchor::Left, VAnchor::Top);
  y += eh + 2;
  title.paint_at(region, x0 + 78, y, HAnchor::Left, VAnchor::Top);
  y += th + 2;
  subtitle.paint_at(region, x0 + 78, y, HAnchor::Left, VAnchor::Top);

  const ImVec2 end{card.max.x - 29, cy};
  // While the trial's checkout is pending, a spinner takes the arrow's place around the same
  // centre.
  if (app.checkout_pending && *app.checkout_pending == "trial")
    widgets::spinner(region, end, 7, 2, Color32::white());
  else
    widgets::icon(region, "chevron-right", Rect{{end.x - 9, end.y - 9}, {end.x + 9, end.y + 9}}, Color32::white());

  if (r.clicked) {
    if (face == PlanFace::Trial) app.start_trial();
    else app.navigate(Screen::of(Screen::Kind::Payment));
  }
  return r;
}

}  // namespace tarnwell::gui::screens::home
