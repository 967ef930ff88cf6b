#pragma once
// The window's own frame (App::ui): body, title strip and caption buttons in three chrome
// styles, the layout of the content, the dialog, the toasts, the outline, the resize
// borders, and at the end of each frame the screenshot step or the saving of the size.
#include <array>
#include <cstdio>
#include <optional>
#include <utility>

#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::frame {

inline constexpr float strip_height = 38;
inline constexpr float compact_below = 760;  // windows narrower than this are compact
inline constexpr float tab_bar_height = 68;
inline constexpr std::pair<float, float> min_window_size{400, 600};

// Corner radius of the window body: Windows 8, macOS 12, other 14; 0 while maximised.
float corner_radius(ChromeStyle style, bool maximized);

// The eight areas that resize the window, in index order ("resize" + index).
struct ResizeBorder {
  ImGuiID id;  // "resize" with the index
  Rect area;
  ViewportCommand command;  // the resize it starts
  Cursor cursor;
};
std::array<ResizeBorder, 8> resize_borders(const Rect& window);

// The caption buttons' rectangles (minimise, maximise, close) of a style that has them.
std::optional<std::array<Rect, 3>> caption_buttons(ChromeStyle style, const Rect& window);

// The window size as saved: each side rounded, at least 400 x 600 and at most the work area
// when it is known (the minimum wins over a smaller work area).
std::pair<float, float> clamp_window_size(float width, float height, std::optional<ImVec2> work_area);

// The last step of a frame outside screenshot mode: every 2 s the window size is saved
// when it changed, never while maximised, minimised or hidden.
void save_window_size(App& app, const Rect& window, const WindowFacts& facts);

// The last step of a frame in screenshot mode: counts frames, asks for the capture when
// ready, writes the PNG and closes the window; a write that fails exits 1, and more than
// 400 frames exit 2. Messages go to the given streams.
void screenshot_step(App& app, Context& ctx, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace tarnwell::gui::frame
