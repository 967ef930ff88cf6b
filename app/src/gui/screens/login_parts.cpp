/*
 * Draws the header, labels, divider and footer link of a sign-in page and holds the text rules of
 * its forms. The text functions decode UTF-8 one character at a time and touch no app state. The
 * drawing functions take a region and move its cursor down by the space they use, so the order of
 * calls is the order on the page. Results go back to the caller to act on: the form check gives a
 * translation key, not a message, and the footer link reports a click.
 */
#include <cmath>

#include "gui/text/utf8.h"
#include "tarnwell/gui/screens/login_parts.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/icons.h"

namespace tarnwell::gui::screens::login {

namespace {

// Unicode White_Space.
bool is_space(char32_t c) {
  // The no-break spaces 0xA0 and 0x202F count too, but the zero-width space 0x200B does not.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// decode moves the index itself, so the loop step only counts. Six Cyrillic letters take 12 bytes
// but count as 6.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) (void)utf8::decode(s, i);
  return n;
}

// For example, 10.02 becomes 321 / 32 = 10.03125.
float to_32nds(float v) { return std::round(v * 32.0f) / 32.0f; }

// How far the pen moves over the text, trailing spaces included (a galley's box ends at
// its last letter): where a letter set after it would start.
float advance(Context& ctx, const StyledText& t) {
  // An empty text must add nothing, so it is answered before the probe letter is appended.
  if (t.text.empty()) return 0;
  StyledText probe = t;
  probe.text += "x";
  const auto galley = probe.lay_out(ctx);
  // The left edge of the added letter is the pen position wanted. If the layout gave no glyphs,
  // the plain width has to do.
  if (galley->empty() || galley->rows.back().glyphs.empty()) return t.lay_out(ctx)->size().x;
  return galley->rows.back().glyphs.back().x - galley->min.x;
}

}  // namespace

// The result is a view into the input and lives no longer than it. For " a b " begin stops at 1
// and end at 4, giving "a b"; text of spaces alone gives an empty view.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // decode advances its index over letters as well, so begin follows only once the character
    // proves to be a space.
    std::size_t next = begin;
    if (!is_space(utf8::decode(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    if (!is_space(utf8::decode(text, i))) end = i;
  }
  return text.substr(begin, end - begin);
}

// The limit counts kept characters, so dropped ones cost nothing: "ab-1 2" with a limit of 5 gives
// "AB-12". What is kept is ASCII, one byte each.
std::string normalize_code(std::string_view text, std::size_t max_length) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < max_length;) {
    const char32_t c = utf8::decode(text, i);
    if (c >= 'a' && c <= 'z') out.push_back(static_cast<char>(c - 'a' + 'A'));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') out.push_back(static_cast<char>(c));
  }
  return out;
}

// The first failing rule wins: "abc" confirmed as "abd" reports the length, not the mismatch.
// Length and match are checked only when registering.
std::optional<std::string_view> check_email_form(const EmailForm& form) {
  if (trim(form.email).empty() || form.password.empty()) return "err_fill_fields";
  if (!form.register_account) return std::nullopt;
  if (form.confirm.empty()) return "err_fill_fields";
  if (scalar_count(form.password) < 6) return "err_password_length";
  if (form.password != form.confirm) return "err_password_mismatch";
  return std::nullopt;
}

// With an inner height of 700 and 500 used, a compact page gets 162. With 680 used the remainder
// is negative, and the base of 24 applies, or 14 on a short page.
float bottom_gap(bool compact, bool short_page, float inner_height, float used_height) {
  const float base = short_page ? 14 : 24;
  if (!compact) return base;
  return to_32nds(std::max(inner_height - used_height - 38, base));
}

void brand_header(Region& ui, float width, bool short_page, std::string_view title, std::string_view subtitle,
                  bool subtitle_when_short) {
  const Palette& p = palette();
  if (!short_page) {
    const Response logo = ui.allocate_exact_size({56, 56}, Sense::Hover);
    widgets::icon(ui, "brand", logo.rect, Color32::white());
    ui.add_space(32);
    StyledText(std::string(title), FontFamily::Jk800, 30, p[8], -0.75f)
        .with_line_height(33)
        .with_max_width(width)
        .show(ui);
    ui.add_space(8);
    StyledText(std::string(subtitle), FontFamily::Jk400, 15, p[13]).with_max_width(width).show(ui);
    ui.add_space(28);
    return;
  }
  // The row reserves the full height at once, because paint_at draws the title without moving the
  // cursor.
  const Response row = ui.allocate_exact_size({width, 40}, Sense::Hover);
  widgets::icon(ui, "brand", Rect::from_min_size(row.rect.min, {40, 40}), Color32::white());
  StyledText(std::string(title), FontFamily::Jk800, 26, p[8], -0.65f)
      .paint_at(ui, row.rect.min.x + 54, row.rect.center().y, HAnchor::Left, VAnchor::Center);
  if (subtitle_when_short) {
    ui.add_space(10);
    StyledText(std::string(subtitle), FontFamily::Jk400, 14, p[13]).with_max_width(width).show(ui);
  }
  ui.add_space(18);
}

void field_label(const Palette& palette, Region& ui, std::string_view text) {
  StyledText(std::string(text), FontFamily::Jk700, 12, palette[12], 0.24f).show(ui);
  ui.add_space(6);
}

// The whole width of the row takes the click, prefix included.
bool footer_link(Region& ui, float width, std::optional<std::string_view> prefix, std::string_view link) {
  const Palette& p = palette();
  const StyledText lead(prefix ? std::string(*prefix) + " " : std::string(), FontFamily::Jk400, 13, p[13]);
  const StyledText text(std::string(link), FontFamily::Jk700, 13, p[0]);
  // The prefix ends in a space that a plain width would leave out, so its advance is measured
  // instead; otherwise the two texts would touch.
  const float lead_w = advance(ui.ctx(), lead);
  const float text_w = text.lay_out(ui.ctx())->size().x;
  const Response slot = ui.allocate_exact_size({width, 18}, Sense::Click);
  const Response r = ui.interact(slot.rect, ui.auto_id(), Sense::Click);
  if (r.hovered) ui.ctx().set_cursor(Cursor::PointingHand);
  // The pair is centred as one: in a width of 300, texts of 100 and 50 start at 75 and 175.
  const float left = slot.rect.center().x - (lead_w + text_w) / 2, cy = slot.rect.center().y;
  lead.paint_at(ui, left, cy, HAnchor::Left, VAnchor::Center);
  text.paint_at(ui, left + lead_w, cy, HAnchor::Left, VAnchor::Center);
  return r.clicked;
}

void divider(Region& ui, float width, std::string_view text) {
  const Palette& p = palette();
  const Response row = ui.allocate_exact_size({width, 16}, Sense::Hover);
  const ImVec2 c = row.rect.center();
  // The text is painted first because its box tells where the lines stop. In a width of 300, a
  // text of 20 leaves lines from 0 to 130 and from 170 to 300.
  const Rect box = StyledText(std::string(text), FontFamily::Jk400, 12, p[14])
                       .paint_at(ui, c.x, c.y, HAnchor::Center, VAnchor::Center);
  ui.painter().line_segment({row.rect.min.x, c.y}, {box.min.x - 10, c.y}, 1, p[16]);
  ui.painter().line_segment({box.max.x + 10, c.y}, {row.rect.max.x, c.y}, 1, p[16]);
}

}  // namespace tarnwell::gui::screens::login
