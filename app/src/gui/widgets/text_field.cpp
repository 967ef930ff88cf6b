/*
 * Draws a framed text input and leaves the editing to the region's text edit. The frame is
 * allocated first because its rectangle places everything else; the focus ring, background, border
 * and icon are painted next, and the edit comes last, in the space they leave.
 */
#include <algorithm>
#include <cmath>

#include "tarnwell/gui/widgets/controls.h"

namespace tarnwell::gui::widgets {

TextEditResponse text_field(Region& region, ImGuiID id, std::string& buffer, float width,
                            const TextFieldOptions& o) {
  const float s = ui_scale();
  const Palette& p = palette();
  // Three rows at font size 14 and scale 1 give 63 + 26 = 89 points; the 26 is the 13 kept free
  // above and below the text area.
  const float height =
      o.rows > 0 ? std::round(o.font_size * 1.5f * static_cast<float>(o.rows) + 26 * s) : o.height;
  const Response slot = region.allocate_exact_size({width, height}, Sense::Hover);
  const Rect& rect = slot.rect;
  const Painter& paint = region.painter();
  const bool focused = region.text_edit_focused(id);

  if (focused) {
    const float g = 4 * s;
    // Shrinking by a negative amount grows the rectangle. The background painted afterwards covers
    // the middle, leaving a ring 4 points wide at scale 1.
    paint.rect_filled(rect.shrink(-g, -g, -g, -g), std::clamp(std::round(o.corner_radius + g), 0.0f, 255.0f), p[6]);
  }
  const float rad = std::clamp(std::round(o.corner_radius), 0.0f, 255.0f);
  paint.rect_filled(rect, rad, o.alt_background ? p[31] : p[29]);
  // An error keeps its border colour even while the field has focus.
  paint.rect_stroke(rect, rad, 1, o.error ? p[26] : focused ? p[3] : p[16]);

  float text_left = rect.min.x + o.inset;
  if (o.icon) {
    const float side = height >= 44 * s ? 18 * s : 16 * s;
    const float cy = rect.center().y;
    paint_icon(paint, *o.icon, Rect{{text_left, cy - side / 2}, {text_left + side, cy + side / 2}}, p[14]);
    // At scale 1 an inset of 14 gives a gap of max(8, 10) + 2 = 12 points.
    text_left += side + std::max(8 * s, o.inset - 4 * s) + 2;
  }
  const float text_right = rect.max.x - o.inset;
  TextEditOptions edit;
  edit.font = FontId{o.font_size, o.mono ? FontFamily::Mono400 : FontFamily::Jk400};
  Rect area;
  if (o.rows > 0) {
    area = Rect{{text_left, rect.min.y + 13 * s}, {text_right, rect.max.y - 13 * s}};
  } else {
    // The text edit centres its one row on the frame's centre line; the rest of the frame
    // is room for accents above the row.
    area = Rect{{text_left, rect.min.y + 1}, {text_right, rect.max.y - 1}};
  }

  edit.hint = o.placeholder;
  edit.password = o.password;
  edit.multiline = o.rows > 0;
  edit.text_color = p[8];
  edit.hint_color = p[14];
  TextEditResponse r = region.text_edit(area, id, buffer, edit);
  // Callers get the whole frame here, not the smaller text area.
  r.rect = rect;
  if (slot.hovered) region.ctx().set_cursor(Cursor::Text);
  return r;
}

}  // namespace tarnwell::gui::widgets
