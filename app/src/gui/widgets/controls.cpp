/*
 * Lays out, hit-tests and paints the buttons, chips, dots, spinner and page header of an
 * immediate-mode interface. A clickable control works out its size first, reserves a slot in the
 * region, interacts over that slot, and only then paints, because hover decides colours and the
 * rectangle is known only after allocation. The response it returns carries the click and the
 * final rectangle. The current palette and UI scale are read afresh in each call, so a change of
 * either shows on the next frame without any stored state.
 */
#include "tarnwell/gui/widgets/controls.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::widgets {

namespace {

// Corner radii are whole points within 0..255.
float radius(float r) { return std::clamp(std::round(r), 0.0f, 255.0f); }

// Padding on each side and font size before UI scaling; button() multiplies all three by
// ui_scale().
struct SizeStep {
  float vertical, horizontal, font;
};

// The return after the switch gives a value outside the enumerators the Medium measures.
SizeStep size_step(ButtonSize size) {
  switch (size) {
    case ButtonSize::Small: return {8, 16, 13};
    case ButtonSize::Medium: return {13, 22, 15};
    case ButtonSize::Large: return {16, 28, 16};
  }
  return {13, 22, 15};
}

Rect centred_square(ImVec2 c, float side) { return Rect{{c.x - side / 2, c.y - side / 2}, {c.x + side / 2, c.y + side / 2}}; }

}  // namespace

// Alpha is halved together with the colour channels, so a premultiplied colour keeps its hue and
// merely becomes more transparent. Halves round up: 255 gives 128 and 1 stays 1.
Color32 half_strength(Color32 c) {
  auto h = [](std::uint8_t x) { return static_cast<std::uint8_t>(x * 0.5f + 0.5f); };
  return {h(c.r), h(c.g), h(c.b), h(c.a)};
}

// At t = 0 the result is a, at 1 it is b; 0 and 255 at 0.5 give 127.5, rounded to 128. The clamp
// makes a t outside 0..1 saturate instead of wrapping round in the byte cast.
Color32 mix(Color32 a, Color32 b, float t) {
  auto m = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::clamp(std::round(x + (static_cast<float>(y) - x) * t), 0.0f, 255.0f));
  };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

// Hands the work to the context's icon painter when one is set. Without one, a name other than the
// two chevrons draws nothing, though callers have already reserved its space.
void paint_icon(const Painter& painter, std::string_view name, const Rect& square, Color32 tint) {
  if (const auto& icons = painter.ctx().icon_painter()) return icons(painter, name, square, tint);
  // Without the icon set the chevrons still read as such: two strokes of a tenth of the side.
  const bool left = name == "chevron-left", right = name == "chevron-right";
  if (!left && !right) return;
  const float w = square.width(), c = square.center().y;
  // The right chevron mirrors the left one. For a side of 20 starting at x = 0, the left tip is at
  // 7 and its tails at 12.4; the right tip is at 13 and its tails at 7.6. The tails lie 5 above
  // and below the centre.
  const float tip = left ? square.min.x + w * 0.35f : square.max.x - w * 0.35f;
  const float tail = left ? square.min.x + w * 0.62f : square.max.x - w * 0.62f;
  const ImVec2 pts[] = {{tail, c - w * 0.25f}, {tip, c}, {tail, c + w * 0.25f}};
  painter.polyline(pts, false, std::max(1.0f, w / 10), tint);
}

// Common front half of the fixed-size clickable controls: reserve, interact, set the cursor.
// Callers paint afterwards over the returned rectangle.
Response click_area(Region& region, float width, float height) {
  const Response slot = region.allocate_exact_size({width, height}, Sense::Click);
  // The caller gets this response; the slot serves only as the source of the rectangle.
  Response r = region.interact(slot.rect, region.auto_id(), Sense::Click);
  if (r.hovered) region.ctx().set_cursor(Cursor::PointingHand);
  return r;
}

Response back_button(Region& region) {
  const float s = ui_scale();
  const Palette& p = palette();
  const Response r = click_area(region, 40 * s, 40 * s);
  const float rad = radius(12 * s);
  region.painter().rect_filled(r.rect, rad, r.hovered ? p[19] : p[29]);
  region.painter().rect_stroke(r.rect, rad, 1, p[16]);
  paint_icon(region.painter(), "chevron-left", centred_square(r.rect.center(), 18 * s), p[11]);
  return r;
}

// The label is laid out before anything is allocated, since its width decides the width of the
// pill. The kind is switched on twice: first for the label colour, which StyledText needs at
// construction, then for the background once hover is known.
Response button(Region& region, std::string_view text, ButtonKind kind, ButtonSize size,
                std::optional<std::string_view> icon, bool fill_width, bool enabled) {
  const float s = ui_scale();
  const Palette& p = palette();
  const SizeStep step = size_step(size);
  const float vm = step.vertical * s, hm = step.horizontal * s, fs = step.font * s;

  Color32 label_color = p[8];
  switch (kind) {
    case ButtonKind::Accent: case ButtonKind::Danger: label_color = Color32::white(); break;
    case ButtonKind::Outline: label_color = p[8]; break;
    case ButtonKind::Ghost: case ButtonKind::Light: label_color = p[0]; break;
  }
  if (!enabled) label_color = half_strength(label_color);
  StyledText label(std::string(text), FontFamily::Jk600, fs, label_color);
  const float label_w = label.lay_out(region.ctx())->size().x;
  const float icon_side = fs + 3 * s, gap = 8 * s;
  const float icon_w = icon ? icon_side + gap : 0;
  // At scale 1 a Medium button is 2 × 13 + 18 = 44 high. With a label 60 wide and an icon, its
  // width is 44 + 60 + (18 + 8) = 130.
  const float height = 2 * vm + std::round(1.2f * fs);
  // With fill_width the content does not count, so a label wider than the region runs past both
  // ends of the pill.
  const float width = fill_width ? region.available_width() : 2 * hm + label_w + icon_w;

  // A disabled button reserves the same space but senses hover only, so switching enabled does not
  // move the layout.
  const Response slot = region.allocate_exact_size({width, height}, enabled ? Sense::Click : Sense::Hover);
  Response r = region.interact(slot.rect, region.auto_id(), enabled ? Sense::Click : Sense::Hover);
  const bool hovered = enabled && r.hovered;  // a disabled button's hover is ignored
  // Callers can test clicked without checking enabled again. The hovered flag in the response is
  // left as reported.
  if (!enabled) r.clicked = false;
  if (hovered) region.ctx().set_cursor(Cursor::PointingHand);
  const Rect& rect = r.rect;
  const float rad = radius(height / 2);
  const Painter& paint = region.painter();

  switch (kind) {
    case ButtonKind::Accent:
      // The glow goes down before the fill, so that the pill covers its middle.
      if (enabled) accent_glow(paint, rect, rad);
      paint.rect_filled(rect, rad, hovered ? p[1] : p[0]);
      break;
    case ButtonKind::Outline:
      paint.rect_filled(rect, rad, hovered ? p[19] : p[29]);
      paint.rect_stroke(rect, rad, 1.5f, p[16]);
      break;
    case ButtonKind::Ghost:
      if (hovered) paint.rect_filled(rect, rad, p[7]);
      break;
    case ButtonKind::Light: paint.rect_filled(rect, rad, Color32::white()); break;
    case ButtonKind::Danger: paint.rect_filled(rect, rad, p[26]); break;
  }

  const float content_w = icon_w + label_w;
  // Icon, gap and label are centred as one group. In the 130-wide example the content is 86 wide,
  // so the icon starts 22 from the left edge and the label at 48.
  const float x0 = rect.center().x - content_w / 2, cy = rect.center().y;
  if (icon) {
    // A white tint leaves the colours of these pictures as drawn. It stays white on a disabled
    // button too, where only the veil dims them.
    const bool own_colours = *icon == "brand" || *icon == "google";
    paint_icon(paint, *icon, Rect{{x0, cy - icon_side / 2}, {x0 + icon_side, cy + icon_side / 2}},
               own_colours ? Color32::white() : label_color);
  }
  label.paint_at(region, x0 + icon_w, cy, HAnchor::Left, VAnchor::Center);
  if (!enabled) paint.rect_filled(rect, rad, half_strength(p[29]));  // the veil over a disabled pill
  return r;
}

// Fills the available width whatever the text. While busy, the spinner replaces label and icons
// and clicks are dropped, but an enabled button keeps its glow and accent fill.
Response primary_button(Region& region, std::string_view text, std::optional<std::string_view> leading_icon,
                        std::optional<std::string_view> trailing_icon, bool enabled, bool busy) {
  const float s = ui_scale();
  const Palette& p = palette();
  const float width = region.available_width();
  // Depends on the scale alone, so the button keeps its height when it turns busy: 30 + 19.2
  // rounds to 49 at scale 1.
  const float height = std::round(30 * s + 16 * s * 1.2f);
  const float rad = radius(14 * s);
  const bool live = enabled && !busy;
  const Response slot = region.allocate_exact_size({width, height}, live ? Sense::Click : Sense::Hover);
  Response r = region.interact(slot.rect, region.auto_id(), live ? Sense::Click : Sense::Hover);
  const bool hovered = live && r.hovered;
  if (!live) r.clicked = false;
  if (hovered) region.ctx().set_cursor(Cursor::PointingHand);
  const Painter& paint = region.painter();
  const Rect& rect = r.rect;

  if (enabled) {
    accent_glow(paint, rect, rad);
    paint.rect_filled(rect, rad, hovered ? p[1] : p[0]);
  } else {
    paint.rect_filled(rect, rad, mix(p[29], p[0], 0.5f));
  }
  if (busy) {
    spinner(region, rect.center(), 10 * s, 2, Color32::white());
    return r;
  }
  const Color32 ink = enabled ? Color32::white() : Color32::premultiplied(230, 230, 230, 230);
  StyledText label(std::string(text), FontFamily::Jk700, 16 * s, ink);
  const float label_w = label.lay_out(region.ctx())->size().x;
  const float icon_side = 18 * s, gap = 9 * s;
  // Each icon present brings its own gap: a label of 100 with both icons takes 100 + 27 + 27 =
  // 154.
  const float content_w = label_w + (leading_icon ? icon_side + gap : 0) + (trailing_icon ? icon_side + gap : 0);
  float x = rect.center().x - content_w / 2;
  const float cy = rect.center().y;
  if (leading_icon) {
    paint_icon(paint, *leading_icon, Rect{{x, cy - icon_side / 2}, {x + icon_side, cy + icon_side / 2}}, ink);
    x += icon_side + gap;
  }
  label.paint_at(region, x, cy, HAnchor::Left, VAnchor::Center);
  x += label_w + gap;
  if (trailing_icon)
    paint_icon(paint, *trailing_icon, Rect{{x, cy - icon_side / 2}, {x + icon_side, cy + icon_side / 2}}, ink);
  return r;
}

// Outline is the one style with a border colour; paint_chip skips the stroke for the others. A
// value outside the enumerators looks like Neutral.
ChipColors chip_colors(ChipStyle style) {
  const Palette& p = palette();
  switch (style) {
    case ChipStyle::Accent: return {p[6], p[0], {}};
    case ChipStyle::AccentStrong: return {p[5], p[2], {}};
    case ChipStyle::Outline: return {p[29], p[8], p[16]};
    case ChipStyle::Success: return {p[21], p[22], {}};
    case ChipStyle::Warning: return {p[24], p[25], {}};
    case ChipStyle::Danger: return {p[27], p[28], {}};
    case ChipStyle::Neutral: return {p[18], p[12], {}};
  }
  return {p[18], p[12], {}};
}

namespace {
// Measuring and painting both build the label here, so the width chip_size reserves matches the
// text drawn.
StyledText chip_label(std::string_view text, Color32 c) {
  return StyledText(std::string(text), FontFamily::Jk600, 12 * ui_scale(), c);
}
}  // namespace

// The 22 is a padding of 11 on either side, and the 18 is an icon of 12 plus a gap of 6. A label
// of 40 with an icon needs 80 by 26 at scale 1.
ImVec2 chip_size(Region& region, std::string_view text, bool has_icon) {
  const float s = ui_scale();
  const float label_w = chip_label(text, Color32::white()).lay_out(region.ctx())->size().x;
  return {22 * s + label_w + (has_icon ? 18 * s : 0), 26 * s};
}

// Paints without allocating or sensing. The rectangle should come from chip_size with the same
// text and icon choice, because the content runs from the left padding and is not centred.
void paint_chip(Region& region, const Rect& rect, std::string_view text, ChipStyle style,
                std::optional<std::string_view> icon) {
  const float s = ui_scale();
  const ChipColors c = chip_colors(style);
  const float rad = radius(rect.height() / 2);
  region.painter().rect_filled(rect, rad, c.fill);
  if (c.outline) region.painter().rect_stroke(rect, rad, 1, *c.outline);
  float x = rect.min.x + 11 * s;
  const float cy = rect.center().y;
  if (icon) {
    paint_icon(region.painter(), *icon, centred_square({x + 6 * s, cy}, 12 * s), c.label);
    x += 18 * s;
  }
  chip_label(text, c.label).paint_at(region, x, cy, HAnchor::Left, VAnchor::Center);
}

Response chip(Region& region, std::string_view text, ChipStyle style) {
  const ImVec2 size = chip_size(region, text, false);
  const Response r = click_area(region, size.x, size.y);
  paint_chip(region, r.rect, text, style, std::nullopt);
  return r;
}

// The diameter d is taken as final points and is not scaled here.
void status_dot(const Painter& painter, float cx, float cy, float d, bool selected, bool solid) {
  const Palette& p = palette();
  if (!selected) {
    // The radius is drawn in by half the stroke width of 2, leaving room for the stroke within d.
    painter.circle_stroke({cx, cy}, d / 2 - 1, 2, p[15]);
  } else if (solid) {
    painter.circle_filled({cx, cy}, d / 2, p[0]);
    painter.circle_filled({cx, cy}, 0.17f * d, Color32::white());
  } else {
    painter.circle_filled({cx, cy}, d / 2 - 1, Color32::premultiplied(15, 11, 31, 31));
    painter.circle_stroke({cx, cy}, d / 2 - 1, 2, p[0]);
    painter.circle_filled({cx, cy}, 0.2f * d, p[0]);
  }
}

// Draws an open arc of 270 degrees: 25 points joined by 24 segments, the last at 24/24 of three
// quarters of a turn.
void spinner(Region& region, ImVec2 centre, float r, float stroke_width, Color32 color) {
  constexpr double tau = 2 * std::numbers::pi;
  const double a0 = region.ctx().time() * tau;  // one turn per second
  std::array<ImVec2, 25> pts;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double a = a0 + static_cast<double>(i) / 24.0 * tau * 0.75;
    pts[i] = {centre.x + r * static_cast<float>(std::cos(a)), centre.y + r * static_cast<float>(std::sin(a))};
  }
  region.painter().polyline(pts, false, stroke_width, color);
  // Asks for another frame as long as the spinner is drawn; otherwise the arc would stand still
  // until something else caused a repaint.
  region.ctx().request_repaint();
}

// Reserves the whole row first, then places the back button and the title in child regions of it.
// Returns true in the frame the back button is clicked. Unlike the row, title_size is used
// unscaled.
bool page_header(Region& region, std::string_view title, float title_size) {
  const float s = ui_scale();
  const float row_h = 40 * s;
  const Response row = region.allocate_exact_size({region.available_width(), row_h}, Sense::Hover);
  Region line = region.child(row.rect);
  const Response back = back_button(line);
  // Rounds the gap to 1/32 of a point: at scale 1.1, 13.2 becomes 13.1875.
  const float gap = std::round(12 * s * 32) / 32;
  const Rect title_rect{{back.rect.max.x + gap, row.rect.min.y}, row.rect.max};
  Region title_region = line.child(title_rect);
  StyledText(std::string(title), FontFamily::Jk800, title_size, palette()[8], -0.02f * title_size)
      .paint_at(title_region, title_rect.min.x, title_rect.center().y, HAnchor::Left, VAnchor::Center);
  return back.clicked;
}

}  // namespace tarnwell::gui::widgets
