// The promotion card above the sidebar's status line.
#include <algorithm>
#include <string>

#include "i18n/i18n.h"
#include "tarnwell/gui/navigation.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui {

// Returns whether the card was drawn. Its bottom is fixed 46 above the content's end and its
// height follows the wrapped texts, so longer translations push the top up towards the list.
bool promo_card(App& app, Region& region, const Rect& sidebar, const Rect& content, float list_bottom) {
  const PromoCase which = promo_case(app);
  const i18n::Lang lang = app.ui_language;
  std::string title, subtitle;
  switch (which) {
    case PromoCase::Premium: {
      title = i18n::tr(lang, "promo_active_title");
      const std::string plan = app.plan_label().value_or(std::string(i18n::tr(lang, "unknown")));
      subtitle = i18n::tr_args(lang, "promo_active_sub", {plan});
      break;
    }
    case PromoCase::Trial:
      title = i18n::tr(lang, "home_trial_banner_title");
      subtitle = i18n::tr(lang, "home_trial_banner_subtitle");
      break;
    case PromoCase::Upgrade:
      title = i18n::tr(lang, "promo_title");
      subtitle = i18n::tr(lang, "promo_sub");
      break;
  }
  // The title starts at 38 and the subtitle at 14, so their limits of 156 and 180 both end at 194,
  // 14 short of the card's width of 208.
  const StyledText title_text =
      StyledText(std::move(title), FontFamily::Jk700, 13, Color32::white()).with_max_width(156);
  const StyledText subtitle_text =
      StyledText(std::move(subtitle), FontFamily::Jk400, 11, Color32::premultiplied(217, 217, 217, 217))
          .with_max_width(180);
  const float title_h = title_text.lay_out(region.ctx())->size().y;
  const float subtitle_h = subtitle_text.lay_out(region.ctx())->size().y;
  // The head row is never lower than the 16 unit icon it holds.
  const float head = std::max(title_h, 16.0f);
  // With a title 17 high and a subtitle 28 high the card is 77 high. If the content ends at 700,
  // it spans 577 to 654.
  const float h = 14 + head + 4 + subtitle_h + 14;
  const float bottom = content.max.y - 46;
  const Rect card{{sidebar.min.x + 12, bottom - h}, {sidebar.min.x + 220, bottom}};
  // Leaves before interact, so a card that does not fit takes no clicks either. In the example
  // above a list ending at 569 already drops it.
  if (card.min.y <= list_bottom + 8) return false;

  const Response r = region.interact(card, Context::make_id("promo-card"), Sense::Click);
  if (r.hovered) region.ctx().set_cursor(Cursor::PointingHand);
  const Painter& painter = region.painter();
  widgets::paint_gradient(region, painter, card, 14);
  widgets::paint_round_path(painter, card, 14, card.max.x - 21, card.min.y + 21, 45,
                            Color32::premultiplied(20, 20, 20, 20));
  // Icon and title are both centred on the head row, so they stay aligned when the title wraps.
  const float icon_cy = card.min.y + 14 + head / 2;
  widgets::icon(region, "crown-fill", Rect{{card.min.x + 14, icon_cy - 8}, {card.min.x + 30, icon_cy + 8}},
                Color32::white());
  title_text.paint_at(region, card.min.x + 38, card.min.y + 14 + (head - title_h) / 2, HAnchor::Left, VAnchor::Top);
  subtitle_text.paint_at(region, card.min.x + 14, card.min.y + 14 + head + 4, HAnchor::Left, VAnchor::Top);

  // Acts on the case chosen at the top, so the click does what the drawn text offered. Premium and
  // Upgrade both lead to the payment screen.
  if (r.clicked) {
    if (which == PromoCase::Trial) app.start_trial();
    else app.navigate(Screen::of(Screen::Kind::Payment));
  }
  return true;
}

}  // namespace tarnwell::gui
