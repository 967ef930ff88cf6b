// The redeem screen: one field for a prepaid code and the button that activates it.
#include "tarnwell/gui/screens/redeem.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "i18n/i18n.h"
#include "tarnwell/gui/screens/page_layout.h"
#include "tarnwell/gui/screens/redeem_submit.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::screens::redeem {

namespace {

using SK = Screen::Kind;

std::string tr(const App& app, std::string_view key) { return std::string(i18n::tr(app.ui_language, key)); }

// Draws the icon tile with the description beside it. The text is centred on the tile, not on the
// 64 * s strip, and its width leaves out 68 * s: the tile's 52 and the gap of 16.
void introduction(App& app, Region& region, float w) {
  const float s = ui_scale();
  const Palette& p = palette();
  const Response area = region.allocate_exact_size({w, 64 * s}, Sense::Hover);
  const Rect tile = Rect::from_min_size(area.rect.min, {52 * s, 52 * s});
  const Painter& paint = region.painter();
  widgets::accent_glow(paint, tile, widgets::whole_radius(16 * s));
  widgets::paint_gradient(region, paint, tile, 16 * s);
  const ImVec2 c = tile.center();
  widgets::icon(region, "ticket", Rect{{c.x - 13 * s, c.y - 13 * s}, {c.x + 13 * s, c.y + 13 * s}}, Color32::white());
  StyledText(tr(app, "redeem_desc"), FontFamily::Jk400, 14 * s, p[13])
      .with_line_height(std::round(14 * s * 1.5f))
      .with_max_width(w - 68 * s)
      .paint_at(region, tile.max.x + 16 * s, c.y, HAnchor::Left, VAnchor::Center);
}

// Lays the page out from top to bottom and handles the field's events on the way. The code, the
// error and the busy flag live in the app, so the footer's button works on the same text.
void body(App& app, Region& region, float w) {
  const float s = ui_scale();
  const Palette& p = palette();
  // The header reports a click on its way back, which leads to the payment page.
  if (widgets::page_header(region, tr(app, "redeem_title"), 20 * s)) app.navigate(Screen::of(SK::Payment));
  layout::gap(region, 18);
  introduction(app, region, w);
  layout::gap(region, 8);

  widgets::TextFieldOptions options;
  options.placeholder = tr(app, "redeem_placeholder");
  options.height = 46 * s;
  options.corner_radius = 12 * s;
  options.font_size = 15 * s;
  options.inset = 14 * s;
  options.mono = true;
  options.error = app.redeem_error.has_value();
  const TextEditResponse field =
      widgets::text_field(region, Context::make_id("redeem-code"), app.redeem_code, w, options);
  // Editing the code drops the old refusal, which spoke of the earlier text. This comes before the
  // submit below and before the error is drawn, so the message goes in the same frame.
  if (field.changed) app.redeem_error.reset();
  // Losing the focus alone is not enough, since that also happens on a click elsewhere; the Enter
  // key must have ended the editing.
  if (field.lost_focus && field.enter_pressed) submit(app);

  if (app.redeem_error) {
    // A refusal that came without a message of its own still says what happened.
    const std::string text = app.redeem_error->empty() ? tr(app, "redeem_failed") : *app.redeem_error;
    layout::gap(region, 8);
    StyledText(text, FontFamily::Jk600, 12.5f * s, p[26]).with_max_width(w).show(region);
  }
}

}  // namespace

void show(App& app, Region& region, float width) {
  // The 40 is the left and right margin of 20 that the frame below adds, so the content fills the
  // rest of the width.
  const float w = width - 40 * ui_scale();
  layout::framed(region, scaled_margin(20, 20, 16, 24), w, [&](Region& r) { body(app, r, w); });
}

void footer(App& app, Region& region, float width) {
  const float w = width - 40 * ui_scale();
  layout::framed(region, scaled_margin(20, 20, 14, 14), w, [&](Region& r) {
    const bool busy = app.redeem_busy;
    // The button uses the same trimming as submit, so a field holding just spaces leaves it
    // disabled.
    const bool enabled = !trimmed_code(app.redeem_code).empty();
    r.name_next(Context::make_id("redeem-submit"));
    const Response button =
        widgets::primary_button(r, tr(app, busy ? "redeem_submitting" : "redeem_submit"), "check", std::nullopt,
                                enabled, busy);
    // submit tests for an empty code and a running request itself, so Enter in the field and this
    // button can share it.
    if (button.clicked) submit(app);
  });
}

}  // namespace tarnwell::gui::screens::redeem
