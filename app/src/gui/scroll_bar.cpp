/*
 * Works out the width, position and opacity of a vertical scroll bar from its style, the visible
 * area and the scroll offset, without drawing anything.
 */
#include <algorithm>

#include "tarnwell/gui/region.h"

namespace tarnwell::gui {

float scroll_bar_allocated_width(const ScrollStyle& st) {
  return st.floating ? st.floating_allocated_width : st.bar_inner_margin + st.bar_width + st.bar_outer_margin;
}

std::optional<ScrollBarLook> scroll_bar_look(const ScrollStyle& st, const Rect& area, float content_height,
                                             float offset, const ScrollBarInput& in) {
  const float visible = area.height();
  // Content that fits needs no bar. This also guarantees that max_offset below is above zero
  // before it divides.
  if (content_height <= visible || visible <= 0) return std::nullopt;
  ScrollBarLook look;
  const float right = area.max.x - st.bar_outer_margin;
  float width = st.bar_width;
  // A floating bar widens from its thin to its full width as grow goes from 0 to 1.
  if (st.floating) width = st.floating_width + (st.bar_width - st.floating_width) * std::clamp(in.grow, 0.0f, 1.0f);
  look.track = Rect{{right - width, area.min.y}, {right, area.max.y}};
  const float track_len = look.track.height();
  // With 400 of 1000 visible, a 400 long track gets a handle of 160. The minimum is capped at the
  // track length, or the clamp's bounds would cross on a very short track.
  const float handle_len = std::clamp(track_len * visible / content_height, std::min(st.handle_min_length, track_len), track_len);
  const float max_offset = content_height - visible;
  const float t = std::clamp(offset / max_offset, 0.0f, 1.0f);
  // In that example an offset of 300 out of 600 gives t = 0.5, so the handle starts 120 below the
  // top.
  const float top = area.min.y + t * (track_len - handle_len);
  look.handle = Rect{{look.track.min.x, top}, {look.track.max.x, top + handle_len}};
  if (!st.floating) {
    // Dragging is tested before hovering, so it wins when the pointer does both.
    look.background_opacity = look.handle_opacity = 1;
  } else if (in.dragging) {
    look.background_opacity = st.background_opacity_dragged;
    look.handle_opacity = st.handle_opacity_dragged;
  } else if (in.area_hovered || in.bar_hovered) {
    look.background_opacity = st.background_opacity_active;
    look.handle_opacity = st.handle_opacity_active;
  } else {
    look.background_opacity = st.background_opacity_rest;
    look.handle_opacity = st.handle_opacity_rest;
  }
  return look;
}

}  // namespace tarnwell::gui
