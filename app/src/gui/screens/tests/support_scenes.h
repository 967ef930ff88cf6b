#pragma once
// Pages of the devices and support screens drawn the way the page scaffold lays them out:
// the card's width and scale of the wide layout (0.875) or the compact 420-point page at
// 1.0, the body on the card colour and the footer below a divider; and a way to find a
// control on the page by its widget id.
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>

#include "scene.h"
#include "tarnwell/gui/screens/devices.h"
#include "tarnwell/gui/screens/support.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::testing {

enum class Layout { Wide, Compact };

struct PageFunctions {
  std::string name;  // golden prefix: devices, support, newticket, ticket
  SceneStep body;
  std::optional<SceneStep> footer;
  float max_card_width = 560;
};

inline PageFunctions page_functions(const std::string& name) {
  namespace sup = screens::support;
  if (name == "devices") return {name, screens::devices::page, std::nullopt, 640};
  if (name == "support") return {name, sup::page, SceneStep(sup::footer_page), 560};
  if (name == "newticket") return {name, sup::new_ticket_page, SceneStep(sup::new_ticket_footer_page), 560};
  return {"ticket", sup::ticket_page, SceneStep(sup::reply_page), 560};
}

inline float page_scale(Layout l) { return l == Layout::Wide ? 0.875f : 1.0f; }
inline float page_width(Layout l, const PageFunctions& fns) {
  return l == Layout::Wide ? fns.max_card_width * 0.875f : 420.0f;
}

// The page with its body from the top and its footer right under the body.
inline SceneStep page_step(const PageFunctions& fns, Layout l) {
  return [fns, l](App& app, Region& region) {
    with_ui_scale(page_scale(l), [&] {
      const Palette& p = palette();
      region.painter().rect_filled(region.max_rect(), 0, p[29]);
      const Rect all = region.max_rect();
      Region body = region.child(Rect{all.min, {all.max.x, all.max.y}});
      fns.body(app, body);
      if (!fns.footer) return;
      const float top = all.min.y + body.used_height();
      region.painter().line_segment({all.min.x, top + 0.5f}, {all.max.x, top + 0.5f}, 1, p[17]);
      Region footer = region.child(Rect{{all.min.x, top}, all.max});
      (*fns.footer)(app, footer);
    });
  };
}

inline ImGuiID hovered_id(Scene& scene) { return scene.ctx().imgui()->HoveredId; }

// The first point along the segment from `from` to `to`, in steps of `stride` points, where
// `found` holds after a hover-only frame there.
inline std::optional<ImVec2> find_along(Scene& scene, const SceneStep& step, ImVec2 from, ImVec2 to, float stride,
                                        const std::function<bool()>& found) {
  const float dx = to.x - from.x, dy = to.y - from.y;
  const float length = std::max(std::abs(dx), std::abs(dy));
  const int n = std::max(1, static_cast<int>(length / stride));
  for (int i = 0; i <= n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const ImVec2 at{from.x + dx * t, from.y + dy * t};
    scene.frame(step, at);
    if (found()) return at;
  }
  return std::nullopt;
}

// Where the widget of the id is first under the pointer.
inline std::optional<ImVec2> find_widget(Scene& scene, const SceneStep& step, ImGuiID id, ImVec2 from, ImVec2 to,
                                         float stride = 6) {
  return find_along(scene, step, from, to, stride, [&] { return hovered_id(scene) == id; });
}

// Where the pointer first turns into the pointing hand (a control that senses clicks).
inline std::optional<ImVec2> find_hand(Scene& scene, const SceneStep& step, ImVec2 from, ImVec2 to, float stride = 6) {
  return find_along(scene, step, from, to, stride,
                    [&] { return scene.ctx().imgui()->MouseCursor == ImGuiMouseCursor_Hand; });
}

// Points down a column of the page where the pointer finds a control of the given id.
inline std::optional<ImVec2> find_down(Scene& scene, const SceneStep& step, ImGuiID id, float x, float height) {
  return find_widget(scene, step, id, {x, 0}, {x, height});
}

}  // namespace tarnwell::gui::testing
