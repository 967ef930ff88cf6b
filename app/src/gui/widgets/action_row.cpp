#include <algorithm>
#include <cmath>

#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"

namespace tarnwell::gui::screens::account {

namespace {

// The icon badge's colours: accent, success and danger have their own, the rest are neutral.
std::pair<Color32, Color32> badge_colors(widgets::ChipStyle style) {
  const Palette& p = palette();
  switch (style) {
    case widgets::ChipStyle::Accent: return {p[6], p[0]};
    case widgets::ChipStyle::Success: return {p[21], p[22]};
    case widgets::ChipStyle::Danger: return {p[27], p[28]};
    default: return {p[18], p[12]};
  }
}

}  // namespace

Response action_row(Region& region, float width, std::string_view icon, std::string_view title,
                    std::optional<std::string_view> detail, widgets::ChipStyle badge,
                    const widgets::RowTrailing& trailing) {
  const float s = ui_scale();
  const Palette& p = palette();
  const Response r = widgets::click_area(region, width, 64 * s);
  const Rect& rect = r.rect;
  const Painter& paint = region.painter();
  const float cy = rect.center().y;

  paint.line_segment({rect.min.x, rect.max.y - 0.5f}, {rect.max.x, rect.max.y - 0.5f}, 1, p[17]);

  const Rect badge_rect{{rect.min.x, cy - 18 * s}, {rect.min.x + 36 * s, cy + 18 * s}};
  const auto [badge_fill, badge_ink] = badge_colors(badge);
  paint.rect_filled(badge_rect, std::round(12 * s), badge_fill);
  const float icon_side = 18 * s;
  widgets::paint_icon(paint, icon,
                      Rect{{badge_rect.center().x - icon_side / 2, cy - icon_side / 2},
                           {badge_rect.center().x + icon_side / 2, cy + icon_side / 2}},
                      badge_ink);

  float right = rect.max.x;
  using Kind = widgets::RowTrailing::Kind;
  if (trailing.kind == Kind::Chevron || trailing.kind == Kind::Icon) {
    const float side = 16 * s;
    widgets::paint_icon(paint, trailing.kind == Kind::Chevron ? std::string_view("chevron-right") : trailing.icon,
                        Rect{{right - side, cy - side / 2}, {right, cy + side / 2}}, p[14]);
    right -= 12 * s + side;
  } else if (trailing.kind == Kind::Toggle) {
    const float v = region.ctx().animate_bool(Context::make_id(title), trailing.on, 0.16f);
    const Rect track{{right - 44 * s, cy - 13 * s}, {right, cy + 13 * s}};
    paint.rect_filled(track, std::round(13 * s), v > 0.5f ? p[0] : p[15]);
    const float a = track.min.x + 13 * s, b = track.max.x - 13 * s;
    paint.circle_filled({a + (b - a) * v, cy}, 10 * s, Color32::white());
    right -= 12 * s + 44 * s;
  }
  if (detail) {
    const Rect shown = StyledText(std::string(*detail), FontFamily::Jk400, 13 * s, p[13])
                           .paint_at(region, right, cy, HAnchor::Right, VAnchor::Center);
    right = shown.min.x;
  }
  // A title too long for the row ends in an ellipsis before what stands at its right end.
  const float title_left = rect.min.x + 48 * s;
  const float room = right - (trailing.kind == Kind::Nothing && !detail ? 0.0f : 12 * s) - title_left;
  StyledText(std::string(title), FontFamily::Jk600, 14 * s, badge == widgets::ChipStyle::Danger ? p[26] : p[8])
      .truncated_at(std::max(room, 1.0f))
      .paint_at(region, title_left, cy, HAnchor::Left, VAnchor::Center);

  if (r.hovered) {
    auto wash = [](std::uint8_t c) { return static_cast<std::uint8_t>(c * 0.02f + 0.5f); };
    const Color32 c = p[8];
    paint.rect_filled(Rect{{rect.min.x - 8 * s, rect.min.y + 4 * s}, {rect.max.x + 8 * s, rect.max.y - 4 * s}},
                      std::round(10 * s), Color32::premultiplied(wash(c.r), wash(c.g), wash(c.b), wash(c.a)));
  }
  return r;
}

}  // namespace tarnwell::gui::screens::account
