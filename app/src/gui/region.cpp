#include "tarnwell/gui/region.h"

#include <algorithm>

#include "tarnwell/gui/text/glyph_atlas.h"

namespace tarnwell::gui {

Rect Rect::intersect(const Rect& o) const {
  Rect r{{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  r.max.x = std::max(r.max.x, r.min.x);
  r.max.y = std::max(r.max.y, r.min.y);
  return r;
}

void Painter::push_clip() const { list_->PushClipRect(clip_.min, clip_.max, false); }
void Painter::pop_clip() const { list_->PopClipRect(); }

void Painter::rect_filled(const Rect& r, float radius, Color32 fill, ImDrawFlags corners) const {
  if (fill.a == 0) return;
  push_clip();
  list_->AddRectFilled(r.min, r.max, to_imgui(fill), radius, radius > 0 ? corners : ImDrawFlags_RoundCornersNone);
  pop_clip();
}

void Painter::rect_stroke(const Rect& r, float radius, float width, Color32 stroke, ImDrawFlags corners) const {
  if (stroke.a == 0 || width <= 0) return;
  push_clip();
  // ImGui centres strokes on the path; moving the path inward by half the width keeps
  // the stroke inside the edge.
  const float h = width * 0.5f;
  list_->AddRect({r.min.x + h, r.min.y + h}, {r.max.x - h, r.max.y - h}, to_imgui(stroke), std::max(0.0f, radius - h),
                 radius > 0 ? corners : ImDrawFlags_RoundCornersNone, width);
  pop_clip();
}

void Painter::circle_filled(ImVec2 c, float radius, Color32 fill) const {
  if (fill.a == 0) return;
  push_clip();
  list_->AddCircleFilled(c, radius, to_imgui(fill), 0);
  pop_clip();
}

void Painter::circle_stroke(ImVec2 c, float radius, float width, Color32 stroke) const {
  if (stroke.a == 0) return;
  push_clip();
  list_->AddCircle(c, radius, to_imgui(stroke), 0, width);
  pop_clip();
}

void Painter::line_segment(ImVec2 a, ImVec2 b, float width, Color32 stroke) const {
  if (stroke.a == 0) return;
  push_clip();
  list_->AddLine(a, b, to_imgui(stroke), width);
  pop_clip();
}

void Painter::galley(ImVec2 pos, const text::Galley& g, std::optional<Color32> color) const {
  if (g.empty()) return;
  push_clip();
  if (!text::paint_galley(*list_, ctx_->atlas(), ctx_->fonts(), g, pos, ctx_->pixels_per_point(), color))
    ctx_->request_repaint();
  pop_clip();
}

Region::Region(Context& ctx, Rect max_rect, ImDrawList* list)
    : ctx_(&ctx), max_rect_(max_rect), cursor_(max_rect.min), painter_(ctx, list, max_rect) {}

Response Region::allocate_exact_size(ImVec2 size, Sense /*sense*/) {
  Response r;
  r.rect = Rect::from_min_size(cursor_, size);
  cursor_.y += size.y;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_->imgui());
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  r.hovered = r.rect.contains(mouse) && painter_.clip_rect().contains(mouse);
  ImGui::SetCurrentContext(previous);
  return r;
}

Region Region::child(const Rect& rect) const {
  Region c(*ctx_, rect, painter_.draw_list());
  c.painter_ = painter_.with_clip(rect);
  return c;
}

}  // namespace tarnwell::gui
