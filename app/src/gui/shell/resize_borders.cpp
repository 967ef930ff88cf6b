// Step 12 of the frame: eight borders that hand a press to the system as a native resize.
// They are sensed first in the frame by hand, because the content's scroll areas are
// windows of their own that would otherwise take the pointer from the borders above them.
#include <imgui.h>
#include <imgui_internal.h>

#include "frame_parts.h"

namespace tarnwell::gui::frame {

std::array<ResizeBorder, 8> resize_borders(const Rect& R) {
  using C = ViewportCommand;
  const float l = R.min.x, t = R.min.y, r = R.max.x, b = R.max.y;
  auto id = [](std::uint64_t i) { return Context::make_id("resize", i); };
  return {{
      {id(0), Rect{{l, t}, {l + 12, t + 12}}, C::StartResizeNorthWest, Cursor::ResizeNorthWest},
      {id(1), Rect{{r - 12, t}, {r, t + 12}}, C::StartResizeNorthEast, Cursor::ResizeNorthEast},
      {id(2), Rect{{l, b - 12}, {l + 12, b}}, C::StartResizeSouthWest, Cursor::ResizeSouthWest},
      {id(3), Rect{{r - 12, b - 12}, {r, b}}, C::StartResizeSouthEast, Cursor::ResizeSouthEast},
      {id(4), Rect{{l + 12, t}, {r - 12, t + 6}}, C::StartResizeNorth, Cursor::ResizeNorth},
      {id(5), Rect{{l + 12, b - 6}, {r - 12, b}}, C::StartResizeSouth, Cursor::ResizeSouth},
      {id(6), Rect{{l, t + 12}, {l + 6, b - 12}}, C::StartResizeWest, Cursor::ResizeWest},
      {id(7), Rect{{r - 6, t + 12}, {r, b - 12}}, C::StartResizeEast, Cursor::ResizeEast},
  }};
}

BorderSense sense_resize_borders(Context& ctx, const Rect& R, bool maximized) {
  BorderSense s;
  float& dragging = ctx.memory_float(Context::make_id("resize-dragging"), -1);
  if (maximized) {
    dragging = -1;
    return s;
  }
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx.imgui());
  const ImGuiIO& io = ImGui::GetIO();
  const auto borders = resize_borders(R);
  // Another control already holding the button keeps the pointer.
  const bool free_pointer = ImGui::GetActiveID() == 0 || dragging >= 0;
  for (std::size_t i = 0; i < borders.size(); ++i) {
    if (!borders[i].area.contains(io.MousePos)) continue;
    if (free_pointer) s.hovered = static_cast<int>(i);
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::GetActiveID() == 0) {
      s.pressed = static_cast<int>(i);
      dragging = static_cast<float>(i);
    }
    break;
  }
  if (!io.MouseDown[ImGuiMouseButton_Left] && s.pressed < 0) dragging = -1;
  if (s.hovered < 0 && dragging >= 0) s.hovered = static_cast<int>(dragging);
  ImGui::SetCurrentContext(previous);
  return s;
}

void finish_resize_borders(Context& ctx, const Rect& R, const BorderSense& s) {
  if (s.hovered < 0 && s.pressed < 0) return;
  const auto borders = resize_borders(R);
  const int shown = s.pressed >= 0 ? s.pressed : s.hovered;
  ctx.set_cursor(borders[static_cast<std::size_t>(shown)].cursor);
  if (s.pressed >= 0) ctx.send(borders[static_cast<std::size_t>(s.pressed)].command);
}

}  // namespace tarnwell::gui::frame
