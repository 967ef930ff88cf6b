/*
 * Draws the list of support requests and the bar that starts a new one, with helpers for centred
 * text, trimming and category names. show() fills a column 40 scaled points narrower than the
 * available width with request cards, a failure text or a spinner, depending on what the App's
 * tickets hold. Clicks are only noted in local variables while a column is drawn, and navigation
 * follows once its layout is finished. Numbers multiplied by s are sizes at scale 1.
 */
#include <algorithm>
#include <cmath>
#include <optional>

#include "i18n/i18n.h"
#include "tarnwell/gui/components/ticket_status_badge.h"
#include "tarnwell/gui/screens/page_layout.h"
#include "tarnwell/gui/screens/support_body.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui {

// The text is laid out first because its height decides how much room to reserve. The width only
// sets the block and its centre line; wrapping depends on a maximum width the caller has put on
// the text.
void centered_label(const StyledText& text, Region& region, float width) {
  const StyledText centred = text.aligned(HAlign::Center);
  const float h = centred.lay_out(region.ctx())->size().y;
  const Response block = region.allocate_exact_size({width, h}, Sense::Hover);
  centred.paint_at(region, block.rect.center().x, block.rect.min.y, HAnchor::Center, VAnchor::Top);
}

}  // namespace tarnwell::gui

namespace tarnwell::gui::screens::support {

using layout::gap;
using SK = Screen::Kind;

// Strips ASCII whitespace from both ends and keeps it inside: " \tHi there\n" gives "Hi there",
// and blank input gives "". Comparing characters directly leaves the bytes of UTF-8 letters alone
// and avoids isspace(), which is undefined for negative char values.
std::string trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Only an id listed in category_ids becomes part of a translation key; any other value gets the
// "other" label, so an unknown category never reaches tr() as a key.
std::string category_label(i18n::Lang lang, std::string_view category) {
  for (std::string_view id : category_ids)
    if (category == id) return std::string(i18n::tr(lang, "support_cat_" + std::string(id)));
  return std::string(i18n::tr(lang, "support_cat_other"));
}

std::string category_label(const App& app, std::string_view category) { return category_label(app.ui_language, category); }

void loading_block(Region& region, float width) {
  const float s = ui_scale();
  const Response block = region.allocate_exact_size({width, 120 * s}, Sense::Hover);
  widgets::spinner(region, block.rect.center(), 12 * s, 2.5f * s, palette()[0]);
}

namespace {

void empty_state(const ShowContext& c, Region& region, float w) {
  const float s = ui_scale();
  const Response block = region.allocate_exact_size({w, 96 * s}, Sense::Hover);
  // The 52-point badge is centred 34 below the top, so it covers 8 to 60 of the 96-point block and
  // leaves 36 beneath it before the text.
  const ImVec2 centre{block.rect.center().x, block.rect.min.y + 34 * s};
  widgets::icon_badge(region, Rect{{centre.x - 26 * s, centre.y - 26 * s}, {centre.x + 26 * s, centre.y + 26 * s}},
                      widgets::ChipStyle::Accent, "message-circle", 24 * s, 16 * s);
  const StyledText text = StyledText(std::string(i18n::tr(c.lang, "support_no_tickets")), FontFamily::Jk400, 13.5f * s,
                                     (*c.palette)[13])
                              .with_line_height(std::round(13.5f * 1.5f * s))
                              .with_max_width(std::min(w, 380 * s));
  centered_label(text, region, w);
}

// One request as a card; true when it was clicked.
bool request_row(const ShowContext& c, Region& region, const tw_api::SupportTicket& t, float w) {
  const float s = ui_scale();
  const Palette& p = *c.palette;
  // The 88 points taken off are the 72 left of the subject and the 16 right of it. The floor of 10
  // keeps the wrap width positive in a very narrow column.
  const StyledText subject = StyledText(t.subject, FontFamily::Jk700, 14.5f * s, p[8])
                                 .with_line_height(std::round(14.5f * 1.3f * s))
                                 .with_max_width(std::max(w - 88 * s, 10.0f));
  // Measured before the card is allocated, since a wrapped subject makes the card taller.
  const float sh = subject.lay_out(region.ctx())->size().y;
  // The 73 is 37 above the subject and 36 below it. At scale 1 a subject 19 high gives a card of
  // 92, with the bottom line centred at 37 + 19 + 13 = 69.
  const Response r = widgets::click_area(region, w, std::round(sh + 73 * s));
  const Rect& box = r.rect;
  const float radius = widgets::whole_radius(16 * s);
  region.painter().rect_filled(box, radius, r.hovered ? p[19] : p[29]);
  region.painter().rect_stroke(box, radius, 1, p[16]);
  const ImVec2 badge_min{box.min.x + 16 * s, box.min.y + 15 * s};
  widgets::icon_badge(region, Rect::from_min_size(badge_min, {42 * s, 42 * s}), widgets::ChipStyle::Accent, "ticket",
                      20 * s, 12 * s);
  const float y1 = box.min.y + 24 * s;
  StyledText("#" + t.ref, FontFamily::Mono700, 11 * s, p[14])
      .paint_at(region, box.min.x + 72 * s, y1, HAnchor::Left, VAnchor::Center);
  // The badge's size varies with status and language, so it is measured first and its left edge
  // worked back from the card's right inset of 16.
  const ImVec2 bs = components::ticket_status_badge_size(region, t.status, c.lang);
  const float bx = box.max.x - 16 * s - bs.x;
  components::ticket_status_badge(region, Rect{{bx, y1 - bs.y / 2}, {bx + bs.x, y1 + bs.y / 2}}, t.status, c.lang);
  subject.paint_at(region, box.min.x + 72 * s, box.min.y + 37 * s, HAnchor::Left, VAnchor::Top);
  const float my = box.min.y + 37 * s + sh + 13 * s;
  // The clock spans 72 to 84, flush with the subject's left edge, and the date starts 4 points
  // after it at 88.
  const float cx = box.min.x + 78 * s;
  widgets::icon(region, "clock", Rect{{cx - 6 * s, my - 6 * s}, {cx + 6 * s, my + 6 * s}}, p[13]);
  float x = box.min.x + 88 * s;
  // Each paint_at returns the painted rectangle, whose right edge places the next piece, so the
  // dot and the category follow a date of any length.
  x = StyledText(t.updated_label, FontFamily::Jk400, 12 * s, p[13]).paint_at(region, x, my, HAnchor::Left, VAnchor::Center).max.x;
  x = StyledText("\u00B7", FontFamily::Jk400, 12 * s, p[15]).paint_at(region, x + 6 * s, my, HAnchor::Left, VAnchor::Center).max.x;
  StyledText(category_label(c.lang, t.category), FontFamily::Jk400, 12 * s, p[13])
      .paint_at(region, x + 6 * s, my, HAnchor::Left, VAnchor::Center);
  return r.clicked;
}

}  // namespace

void show(const ShowContext& c, Region& region) {
  const float s = ui_scale();
  const float w = c.available_width - 40 * s;
  App& app = *c.app;
  // Drawn from a copy: the navigation at the end may change the App.
  const Loadable<std::vector<tw_api::SupportTicket>> tickets = app.tickets;
  bool back = false;
  std::optional<std::string> opened;
  layout::with_width(region, w, [&](Region& body) {
    back = widgets::page_header(body, i18n::tr(c.lang, "support_requests_title"), 20 * s);
    gap(body, 16);
    if (const auto* list = tickets.value()) {
      if (list->empty()) empty_state(c, body, w);
      for (std::size_t i = 0; i < list->size(); ++i) {
        // Gaps go between cards only: three cards get two gaps, and the first sits directly under
        // the header's gap.
        if (i > 0) gap(body, 10);
        if (request_row(c, body, (*list)[i], w)) opened = (*list)[i].slug;
      }
    } else if (const std::string* failure = tickets.failure()) {
      StyledText(*failure, FontFamily::Jk400, 13 * s, (*c.palette)[26]).with_max_width(w).show(body);
    } else {
      loading_block(body, w);
    }
  });
  // An opened request takes precedence over the back button if both were set in one frame, so at
  // most one navigation happens.
  if (opened) app.navigate(Screen::ticket(*opened));
  else if (back) app.navigate(Screen::of(SK::Account));
}

void new_request_bar(const ShowContext& c, Region& region) {
  const float w = c.available_width - 40 * ui_scale();
  bool clicked = false;
  layout::with_width(region, w, [&](Region& body) {
    // Has to come right before the button, because the id is meant for the next widget.
    body.name_next(Context::make_id("support-new"));
    const Response r =
        widgets::primary_button(body, i18n::tr(c.lang, "support_new_request"), "plus", std::nullopt, true, false);
    clicked = r.clicked;
  });
  if (clicked) c.app->navigate(Screen::of(SK::NewTicket));
}

}  // namespace tarnwell::gui::screens::support
