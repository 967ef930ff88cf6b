// App::ui: the window's frame and the layout of its content, step by step.
#include <string>

#include "frame_parts.h"
#include "tarnwell/gui/pages.h"
#include "tarnwell/gui/screens/picker.h"
#include "tarnwell/gui/theme.h"
#include "tarnwell/gui/toasts.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui {

namespace {

bool tab_screen(const Screen& s) {
  using K = Screen::Kind;
  return s.kind == K::Home || s.kind == K::Servers || s.kind == K::Account || s.kind == K::Devices ||
         s.kind == K::Settings;
}

// The model keeps its toasts in its own record; the drawing works on the toast list.
ToastList toast_list(const std::deque<AppToast>& toasts) {
  ToastList list;
  for (const auto& t : toasts) list.push_back(Toast{t.text, t.created});
  return list;
}

}  // namespace

void App::ui(Region& region) {
  Context& ctx = region.ctx();
  const Palette& pal = palette();
  const Painter& painter = region.painter();

  // 1. Close to tray.
  if (close_hides_window() && ctx.close_requested()) {
    ctx.send(ViewportCommand::CancelClose);
    ctx.send(ViewportCommand::Hide);
  }

  // The home-country dialog takes no keyboard selection, and covers what lies under it.
  if (picker_search) ctx.focus().pause_for_frame();

  // 2. The frame's quantities.
  const frame::FrameGeometry g = frame::geometry(region.max_rect(), chrome_style, ctx.window_facts());
  const Rect& R = g.window;
  const Rect& Q = g.content;
  const frame::BorderSense borders = frame::sense_resize_borders(ctx, R, g.maximized);

  // 3. Body.
  painter.rect_filled(R, g.radius, pal[29]);

  // 4. to 7. Title strip, its interaction, brand and chrome.
  frame::chrome(*this, region, g, borders.any_hot());

  // 8. Content.
  bool tab_bar_shown = false;
  if (!config.token) {
    frame::login_card(*this, region, g);
  } else if (!g.compact) {
    sidebar(*this, region, Q, g.radius);
  } else if (tab_screen(screen)) {
    tab_bar_shown = true;
    const Rect area{Q.min, {Q.max.x, Q.max.y - frame::tab_bar_height}};
    painter.rect_filled(area, 0, pal[29]);
    Region child = region.framed_child(area, pal[29]);
    const Screen shown = screen;
    widgets::fading_scroll_area(child, area, Context::make_id(to_string(shown)), ScrollOptions{},
                                [&](Region& body) { compact_tab_page(area, shown, *this, body); });
    tab_bar(*this, region, Rect{{Q.min.x, area.max.y}, Q.max}, g.radius);
  } else {
    painter.rect_filled(Q, g.radius, pal[29], ImDrawFlags_RoundCornersBottom);
    show_screen(*this, region, Q, true);
  }

  // 9. Home-country dialog.
  with_ui_scale(g.compact ? 1.0f : 0.875f, [&] { home_country_modal(*this, ctx, R, g.compact); });

  // 10. Toasts.
  {
    ToastList list = toast_list(toasts);
    expire_toasts(list, now());
    toasts.clear();
    for (const auto& t : list) toasts.push_back(AppToast{t.text, t.created});
    draw_toasts(ctx, list, R, tab_bar_shown ? frame::tab_bar_height : 0.0f, now());
  }

  // 11. Window outline.
  if (g.radius > 0) painter.on_layer(ctx.foreground_layer()).rect_stroke(R, g.radius, 1, pal[40]);

  // 12. Resize borders.
  frame::finish_resize_borders(ctx, R, borders);

  // 13. Screenshot step, or the window size.
  if (screenshot) frame::screenshot_step(*this, ctx);
  else frame::save_window_size(*this, R, ctx.window_facts());

  // 14. The uptime shown advances without input.
  if (conn.connected()) ctx.request_repaint_after(1.0);
}

namespace frame {

float corner_radius(ChromeStyle style, bool maximized) {
  if (maximized) return 0;
  switch (style) {
    case ChromeStyle::Windows: return 8;
    case ChromeStyle::MacOs: return 12;
    case ChromeStyle::Other: return 14;
  }
  return 8;
}

FrameGeometry geometry(const Rect& window, ChromeStyle style, const WindowFacts& facts) {
  FrameGeometry g;
  g.window = window;
  g.strip = Rect{window.min, {window.max.x, window.min.y + strip_height}};
  g.content = Rect{{window.min.x, window.min.y + strip_height}, window.max};
  g.cy = window.min.y + strip_height / 2;
  g.maximized = facts.maximized;
  g.compact = window.width() < compact_below;
  g.radius = corner_radius(style, g.maximized);
  return g;
}

}  // namespace frame
}  // namespace tarnwell::gui
