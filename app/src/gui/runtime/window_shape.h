#pragma once
// The outline of a frameless window where the system shows no per-pixel transparency.
#include <SDL.h>

namespace tarnwell::gui::runtime {

// The window's pixel size and the radius of its rounded corners in pixels (0: square, as
// while maximised).
struct WindowShape {
  int width = 0, height = 0, radius = 0;
  friend bool operator==(const WindowShape&, const WindowShape&) = default;
};

// On Windows the window is cut to the rounded rectangle (a window region), so the desktop
// shows where the drawn body's corners leave clear pixels: without a layered window the
// system fills them black. Elsewhere nothing is done.
void shape_window(SDL_Window* window, const WindowShape& shape);

}  // namespace tarnwell::gui::runtime
