// Step 8 of the frame while signed out: the sign-in page, over the whole content area in
// the compact layout and as a card that grows to its content in the wide one.
#include <algorithm>
#include <cmath>

#include "frame_parts.h"
#include "inner_frame.h"
#include "tarnwell/gui/screens/login.h"
#include "tarnwell/gui/theme.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::frame {

void login_card(App& app, Region& region, const FrameGeometry& g) {
  Context& ctx = region.ctx();
  const Palette& pal = palette();
  const Painter& p = region.painter();
  const Rect& Q = g.content;
  const bool short_page = Q.height() < 700;
  float& stored = ctx.memory_float(Context::make_id("login-card-height"), 560);

  Rect page = Q;
  if (g.compact) {
    p.rect_filled(Q, g.radius, pal[29], ImDrawFlags_RoundCornersBottom);
  } else {
    p.rect_filled(Q, g.radius, pal[32], ImDrawFlags_RoundCornersBottom);
    const float k = short_page ? 32 : 56;
    const float h = std::min(stored, Q.height() - k);
    const ImVec2 c = Q.center();
    page = Rect{{c.x - 220, c.y - h / 2}, {c.x + 220, c.y + h / 2}};
    widgets::paint_shadow(p, page, 18);
    p.rect_filled(page, 18, pal[29]);
    p.rect_stroke(page, 18, 1, pal[16]);
  }

  const float top = short_page ? 22 : 36, bottom = short_page ? 18 : 24;
  screens::login::LoginContext lc;
  lc.page_width = page.width();
  lc.page = page;
  lc.top_margin = top;
  lc.bottom_margin = bottom;
  lc.app = &app;
  lc.compact = g.compact;
  lc.short_page = short_page;

  // On the card the scrolling area keeps clear of the rounded corners and the outline, so
  // its clipped and fading edges never cut into them when the content is taller than the
  // card; the margins make up the difference, so the content stands where it would.
  const float edge = g.compact ? 0.0f : std::min(18.0f, std::min(top, bottom));
  const float side = g.compact ? 0.0f : 1.0f;
  const Rect view = page.shrink(side, side, edge, edge);
  Region child = region.framed_child(view, pal[29]);
  const ScrollOutput out = widgets::fading_scroll_area(
      child, view, Context::make_id("login-scroll"), ScrollOptions{}, [&](Region& body) {
        shell::inner_frame(body, body.available_width(), 24 - side, 24 - side, top - edge, bottom - edge,
                           [&](Region& inner) { screens::login::show(lc, inner); });
      });
  if (!g.compact) {
    const float measured = std::ceil(out.content_size.y + 2 * edge);
    if (std::abs(measured - stored) > 0.5f) {
      stored = measured;
      ctx.request_repaint();
    }
  }
}

}  // namespace tarnwell::gui::frame
