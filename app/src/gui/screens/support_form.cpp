/*
 * Draws the form for a new support request and the bar that submits it. The two are laid out
 * separately and meet only in the application state: the form edits the category, subject and
 * message, and the bar reads them to decide whether sending is possible. Submitting marks the
 * request as sending and clears the previous error, which the form shows for as long as it is set.
 */
#include <algorithm>
#include <cmath>

#include "i18n/i18n.h"
#include "tarnwell/gui/screens/page_layout.h"
#include "tarnwell/gui/screens/support_body.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::screens::support {

namespace cmd = backend::command;
using layout::gap;
using SK = Screen::Kind;

// Text made only of blanks counts as missing, because the trimmed text is what gets sent.
bool form_ready(const App& app) { return !trimmed(app.ticket_subject).empty() && !trimmed(app.ticket_message).empty(); }

// Chips are hit-tested at computed positions without moving the region's cursor, so the whole
// block is claimed at the end. Two lines at scale 1 take 34 + 8 + 34 = 76.
void category_chips(App& app, const Palette& p, Region& region) {
  const float s = ui_scale();
  const float spacing = 8 * s, h = 34 * s;
  const float left = region.cursor().x, right = region.max_rect().max.x;
  float x = left, y = region.cursor().y;
  std::optional<std::string_view> chosen;
  for (std::size_t i = 0; i < std::size(category_ids); ++i) {
    const std::string_view id = category_ids[i];
    const bool selected = app.ticket_category == id;
    const StyledText label(category_label(app, id), FontFamily::Jk700, 13 * s, selected ? p[2] : p[12]);
    const float w = label.lay_out(region.ctx())->size().x + 28 * s;
    if (x > left && x + w > right) {  // wrap to the next line
      x = left;
      y += h + spacing;
    }
    const Rect rect{{x, y}, {x + w, y + h}};
    const Response r = region.interact(rect, Context::make_id("support-category", i), Sense::Click);
    if (r.hovered) region.ctx().set_cursor(Cursor::PointingHand);
    const float radius = widgets::whole_radius(17 * s);
    region.painter().rect_filled(rect, radius, selected ? p[6] : p[29]);
    region.painter().rect_stroke(rect, radius, 1.5f, selected ? p[0] : r.hovered ? p[15] : p[16]);
    label.paint_at(region, x + 14 * s, rect.center().y, HAnchor::Left, VAnchor::Center);
    if (r.clicked) chosen = id;
    x += w + spacing;
  }
  region.allocate_exact_size({right - left, y + h - region.cursor().y}, Sense::Hover);
  // Applied after the loop so that all chips in a frame are compared with the same category.
  if (chosen) app.ticket_category = std::string(*chosen);
}

void new_ticket(const ShowContext& c, Region& region) {
  const float s = ui_scale();
  const Palette& p = *c.palette;
  App& app = *c.app;
  const float w = c.available_width - 40 * s;
  bool back = false;
  layout::with_width(region, w, [&](Region& body) {
    back = widgets::page_header(body, i18n::tr(c.lang, "support_new_request"), 20 * s);
    gap(body, 18);
    widgets::eyebrow(i18n::tr(c.lang, "support_field_category")).show(body);
    gap(body, 8);
    category_chips(app, p, body);

    // Both fields share these options. The placeholder is replaced and the row count set only
    // after the subject is drawn, so the order matters.
    widgets::TextFieldOptions field;
    field.height = 46 * s;
    field.corner_radius = 12 * s;
    field.font_size = 15 * s;
    field.inset = 14 * s;
    gap(body, 20);
    widgets::eyebrow(i18n::tr(c.lang, "support_field_subject")).show(body);
    gap(body, 8);
    field.placeholder = i18n::tr(c.lang, "support_subject_hint");
    widgets::text_field(body, Context::make_id("support-subject"), app.ticket_subject, w, field);

    gap(body, 20);
    widgets::eyebrow(i18n::tr(c.lang, "support_field_message")).show(body);
    gap(body, 8);
    field.placeholder = i18n::tr(c.lang, "support_message_hint");
    field.rows = 6;
    widgets::text_field(body, Context::make_id("support-message"), app.ticket_message, w, field);

    gap(body, 20);
    const Response row = body.allocate_exact_size({w, 18 * s}, Sense::Hover);
    // The icon's centre lies 7 in and it is 14 wide, so the text at 22 follows after a gap of 8,
    // all scaled.
    const float cy = row.rect.center().y, ix = row.rect.min.x + 7 * s;
    widgets::icon(body, "clock", Rect{{ix - 7 * s, cy - 7 * s}, {ix + 7 * s, cy + 7 * s}}, p[14]);
    StyledText(std::string(i18n::tr(c.lang, "support_reply_eta")), FontFamily::Jk400, 12.5f * s, p[14])
        .paint_at(body, row.rect.min.x + 22 * s, cy, HAnchor::Left, VAnchor::Center);
    // No value means no error, while an empty string is an error without text.
    if (app.ticket_error) {
      // A failure that came without a message of its own still says what happened.
      const std::string text =
          app.ticket_error->empty() ? std::string(i18n::tr(c.lang, "support_error_generic")) : *app.ticket_error;
      gap(body, 12);
      StyledText(text, FontFamily::Jk600, 12.5f * s, p[26]).with_max_width(w).show(body);
    }
  });
  if (back) app.navigate(Screen::of(SK::Support));
}

void submit_bar(const ShowContext& c, Region& region) {
  App& app = *c.app;
  const float w = c.available_width - 40 * ui_scale();
  // Readiness is taken once, so the button's look and the check after the click agree.
  const bool ready = form_ready(app);
  bool clicked = false;
  layout::with_width(region, w, [&](Region& body) {
    body.name_next(Context::make_id("support-submit"));
    const Response r = widgets::primary_button(body, i18n::tr(c.lang, "support_submit_request"), "send", std::nullopt,
                                               ready, app.ticket_sending);
    clicked = r.clicked;
  });
  // Repeats the conditions given to the button, so sending does not depend on how the button
  // treats clicks while disabled or busy.
  if (!clicked || !ready || app.ticket_sending) return;
  // Set before the command goes out, so the next frame already shows the busy button and ignores
  // another click. The typed text stays in the fields; only trimmed copies are sent.
  app.ticket_sending = true;
  app.ticket_error.reset();
  app.send(cmd::CreateTicket{trimmed(app.ticket_subject), app.ticket_category, trimmed(app.ticket_message)});
}

}  // namespace tarnwell::gui::screens::support
