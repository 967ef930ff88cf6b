#include <windows.h>

#include <SDL_syswm.h>

#include "window_shape.h"

namespace tarnwell::gui::runtime {

void shape_window(SDL_Window* window, const WindowShape& shape) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WINDOWS) return;
  HWND hwnd = info.info.win.window;
  if (shape.radius <= 0 || shape.width <= 0 || shape.height <= 0) {
    SetWindowRgn(hwnd, nullptr, TRUE);
    return;
  }
  // The region's right and bottom edges are exclusive; the ellipse is the corner's diameter.
  HRGN region = CreateRoundRectRgn(0, 0, shape.width + 1, shape.height + 1, 2 * shape.radius, 2 * shape.radius);
  if (region == nullptr) return;
  // The system owns the region once it is set.
  if (SetWindowRgn(hwnd, region, TRUE) == 0) DeleteObject(region);
}

}  // namespace tarnwell::gui::runtime
