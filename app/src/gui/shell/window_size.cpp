// Step 13 outside screenshot mode: the window size goes to config.toml at most every 2 s,
// clamped to what the window can be opened at again.
#include <algorithm>
#include <cmath>

#include "frame_parts.h"

namespace tarnwell::gui::frame {

std::pair<float, float> clamp_window_size(float width, float height, std::optional<ImVec2> work_area) {
  float w = std::round(width), h = std::round(height);
  if (work_area) {
    w = std::min(w, std::floor(work_area->x));
    h = std::min(h, std::floor(work_area->y));
  }
  return {std::max(w, min_window_size.first), std::max(h, min_window_size.second)};
}

void save_window_size(App& app, const Rect& window, const WindowFacts& facts) {
  const AppClock::time_point now = app.now();
  if (now - app.started <= std::chrono::seconds(2)) return;
  app.started = now;
  // A maximised window keeps the last normal size; a minimised or hidden one reports
  // nothing worth keeping.
  if (facts.maximized || facts.minimized || !facts.visible) return;
  const auto size = clamp_window_size(window.width(), window.height(), facts.work_area);
  if (app.config.window == size) return;
  app.config.window = size;
  app.save_config();
}

}  // namespace tarnwell::gui::frame
