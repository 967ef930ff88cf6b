#include "tarnwell/gui/toasts.h"

#include <algorithm>
#include <cmath>

#include "tarnwell/gui/styled_text.h"

namespace tarnwell::gui {

float toast_age(const Toast& toast, ToastClock::time_point now) {
  if (toast.created > now) return 0.0f;
  return std::chrono::duration<float>(now - toast.created).count();
}

float toast_opacity(float age) {
  if (age > 3.1f) return std::clamp((3.5f - age) / 0.4f, 0.0f, 1.0f);
  return std::min(age / 0.15f, 1.0f);
}

void expire_toasts(ToastList& toasts, ToastClock::time_point now) {
  // Compared in the clock's own units, so 3.5 s exactly is gone and 3.499999999 s stays.
  std::erase_if(toasts, [now](const Toast& t) { return t.created <= now && now - t.created >= toast_life; });
}

std::vector<ToastPlacement> draw_toasts(Context& ctx, const ToastList& toasts, const Rect& window,
                                        float tab_bar_height, ToastClock::time_point now) {
  std::vector<ToastPlacement> placed;
  if (toasts.empty()) return placed;
  Region layer(ctx, window, ctx.tooltip_layer());
  const Painter& paint = layer.painter();
  float y = window.max.y - tab_bar_height - 20;
  const float x = (window.min.x + window.max.x) / 2;
  const float limit = std::min(window.width() - 80, 460.0f);
  for (auto it = toasts.rbegin(); it != toasts.rend(); ++it) {
    const float alpha = toast_opacity(toast_age(*it, now));
    const StyledText text = StyledText(it->text, FontFamily::Jk600, 13, Color32::white())
                                .with_max_width(limit)
                                .aligned(HAlign::Center);
    auto galley = text.lay_out(ctx);
    const float tw = galley->size().x, th = galley->size().y;
    const Rect pill{{x - (tw + 32) / 2, y - (th + 20)}, {x + (tw + 32) / 2, y}};
    const auto shadow_a = static_cast<std::uint8_t>(std::clamp(alpha * 60, 0.0f, 255.0f));
    paint.rect_blurred(Rect{{pill.min.x, pill.min.y + 8}, {pill.max.x, pill.max.y + 8}}, 12, 24,
                       Color32::premultiplied(0, 0, 0, shadow_a));
    const float k = 0.96f * alpha;
    auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
    // #141427 in both themes.
    paint.rect_filled(pill, 12, Color32::premultiplied(byte(20 * k), byte(20 * k), byte(39 * k), byte(255 * k)));
    if (!galley->rows.empty()) {
      const std::uint8_t w = byte(alpha * 255);
      StyledText ink = text;
      ink.color = Color32::premultiplied(w, w, w, w);
      ink.paint_at(layer, x, pill.min.y + 10, HAnchor::Center, VAnchor::Top);
    }
    placed.push_back({pill, alpha});
    y = pill.min.y - 8;
  }
  ctx.request_repaint_after(0.05);
  return placed;
}

}  // namespace tarnwell::gui
