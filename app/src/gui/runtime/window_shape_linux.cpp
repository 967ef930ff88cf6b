#include "window_shape.h"

namespace tarnwell::gui::runtime {

// X11 and Wayland windows take the alpha of their pixels from a compositor, or show the
// body's clear corners as the window's background without one.
void shape_window(SDL_Window*, const WindowShape&) {}

}  // namespace tarnwell::gui::runtime
