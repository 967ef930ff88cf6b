// The page scaffold of the secondary screens: a scrolling body with an optional fixed
// footer, a card as high as its content in the wide layout, the whole rectangle in the
// compact one.
#include <algorithm>
#include <cmath>

#include "tarnwell/gui/page_kinds.h"
#include "tarnwell/gui/pages.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui {

ImGuiID page_id(std::string_view salt, bool compact) { return Context::make_id(salt, compact ? 1 : 2); }
ImGuiID page_body_height_key(ImGuiID page) { return Context::make_id("page-body-height", page); }
ImGuiID page_footer_height_key(ImGuiID page) { return Context::make_id("page-footer-height", page); }

namespace {

constexpr float unmeasured = -1;

// Stores a measured height that differs from the one drawn with and asks for another
// frame, so the page settles to its content on the next one.
void remember(Context& ctx, ImGuiID key, float drawn_with, float measured) {
  measured = std::ceil(measured);
  if (std::abs(measured - drawn_with) <= 0.5f) return;
  ctx.memory_float(key, unmeasured) = measured;
  ctx.request_repaint();
}

}  // namespace

void screen_page(App& app, Region& region, const Rect& rect, std::string_view salt, bool compact,
                 float max_card_width, const PageStep& body, const PageStep* footer) {
  with_ui_scale(compact ? 1.0f : 0.875f, [&] {
    Context& ctx = region.ctx();
    const Palette& p = palette();
    const float scale = ui_scale();
    const ImGuiID id = page_id(salt, compact);
    const float footer_mem = footer ? ctx.memory_float(page_footer_height_key(id), unmeasured) : unmeasured;
    const float body_mem = ctx.memory_float(page_body_height_key(id), unmeasured);
    const float f = footer ? (footer_mem >= 0 ? footer_mem : 80 * scale) : 0;
    const float b = body_mem >= 0 ? body_mem : rect.height();

    Rect card = rect;
    float visible = std::max(0.0f, rect.height() - f);
    if (!compact) {
      const float widest = max_card_width <= 2 ? max_card_width : max_card_width * scale;
      const float width = std::min(rect.width(), widest);
      visible = std::max(std::min(b, rect.height() - f), 40.0f);
      card = Rect::from_min_size({rect.min.x + (rect.width() - width) / 2, rect.min.y}, {width, visible + f});
    }
    const float radius = widgets::whole_radius(18 * scale);
    if (!compact) {
      widgets::paint_shadow(region.painter(), card, 18 * scale);
      region.painter().rect_filled(card, radius, p[29]);
    }

    const Rect body_rect = Rect::from_min_size(card.min, {card.width(), visible});
    if (body_rect.width() >= 1 && body_rect.height() >= 1) {
      Region body_region = region.framed_child(body_rect, p[29]);
      // The fading scroll area, with the card's outline painted after the fades: the body
      // lies in its own draw list above the card, and the fades would hide the outline.
      const Color32 background = widgets::frame_background(body_region.frame_fills());
      const Rect clip = body_region.clip_rect();
      ScrollOptions options;
      options.overlay = [&](const Painter& painter, const ScrollOutput& area) {
        for (const widgets::Mesh& m : widgets::scroll_fades(area, clip, background))
          painter.mesh(m.vertices, m.indices);
        if (!compact) painter.rect_stroke(card, radius, 1, p[16]);
      };
      const ScrollOutput out = body_region.scroll_area(body_rect, Context::make_id("page-scroll", id), options,
                                                       [&](Region& r) { body(app, r); });
      remember(ctx, page_body_height_key(id), b, out.content_size.y);
    }

    if (footer) {
      const Rect strip = Rect::from_min_size({card.min.x, body_rect.max.y}, {card.width(), f});
      if (compact) region.painter().rect_filled(strip, 0, p[29]);
      region.painter().line_segment({strip.min.x, strip.min.y + 0.5f}, {strip.max.x, strip.min.y + 0.5f}, 1, p[17]);
      Region footer_region = region.framed_child(strip, p[29]);
      (*footer)(app, footer_region);
      remember(ctx, page_footer_height_key(id), f, footer_region.used_height());
    }
    if (!compact) {
      const Rect below{{card.min.x, body_rect.max.y}, card.max};
      region.painter().with_clip(below).rect_stroke(card, radius, 1, p[16]);
    }
  });
}

}  // namespace tarnwell::gui
