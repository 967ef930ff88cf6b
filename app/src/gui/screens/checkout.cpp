// The checkout action, and the waiting view that stands in for the plans while the user
// pays in the browser.
#include "tarnwell/gui/screens/checkout.h"

#include <cmath>
#include <string>

#include "i18n/i18n.h"
#include "tarnwell/gui/screens/account_browser.h"
#include "tarnwell/gui/screens/page_layout.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"

namespace tarnwell::gui::screens::payment {

void checkout(App& app, const std::string& plan_slug, const std::string& method_id) {
  app.checkout(plan_slug, method_id);
}

void cancel_row(App& app, Region& region, float w) {
  const float s = ui_scale();
  // The side inset is rounded to the nearest 1/32 of a pixel. At scale 1 with w = 333.3 it is
  // 86.65, which times 32 is 2772.8, rounds to 2773 and gives 86.65625.
  const float offset = std::round((w - 160 * s) / 2 * 32) / 32;
  const Response row = region.allocate_exact_size({w, 44 * s}, Sense::Hover);
  // The full-width row is reserved first, and the button then goes into a child region laid over
  // the middle 160 units of that row, clipped as the parent is.
  Region area = region.child(Rect::from_min_size({row.rect.min.x + offset, row.rect.min.y}, {160 * s, 44 * s}),
                             region.clip_rect());
  if (widgets::button(area, i18n::tr(app.ui_language, "cancel"), widgets::ButtonKind::Outline,
                      widgets::ButtonSize::Small, std::nullopt, true, true)
          .clicked) {
    app.send(backend::command::CancelPayment{});
    // The watch is dropped right after the command is sent, without waiting for an answer from the
    // backend.
    app.payment_watch.reset();
  }
}

void waiting_view(App& app, Region& region, float w) {
  const float s = ui_scale();
  const Palette& p = palette();
  const i18n::Lang lang = app.ui_language;
  const Response top = region.allocate_exact_size({w, 90 * s}, Sense::Hover);
  // The halo's radius of 34 inside a band 90 high leaves 11 units free above and below it.
  const ImVec2 centre{top.rect.center().x, top.rect.min.y + 45 * s};
  region.painter().circle_filled(centre, 34 * s, p[6]);
  widgets::spinner(region, centre, 22 * s, 3 * s, p[0]);

  layout::gap(region, 14);
  const float title_size = 20 * s;
  StyledText(std::string(i18n::tr(lang, "payment_waiting_title")), FontFamily::Jk800, title_size, p[8],
             -0.01f * title_size)
      .with_max_width(w)
      .aligned(HAlign::Center)
      .show(region);
  layout::gap(region, 8);
  StyledText(std::string(i18n::tr(lang, "payment_waiting_sub")), FontFamily::Jk400, 14 * s, p[13])
      .with_line_height(std::round(14 * s * 1.5f))
      .with_max_width(w)
      .aligned(HAlign::Center)
      .show(region);
  layout::gap(region, 20);

  const Response link = widgets::click_area(region, w, 22 * s);
  StyledText(std::string(i18n::tr(lang, "payment_open_again")), FontFamily::Jk700, 13.5f * s, p[0])
      .paint_at(region, link.rect.center().x, link.rect.center().y, HAnchor::Center, VAnchor::Center);
  // The watch is optional, so a click without one does nothing. It has to be read here, because
  // cancel_row below may reset it in the same frame.
  if (link.clicked && app.payment_watch) account::open_in_browser(app, *app.payment_watch);

  layout::gap(region, 14);
  cancel_row(app, region, w);
}

}  // namespace tarnwell::gui::screens::payment
