#include <windows.h>

#include <SDL_syswm.h>

#include "native_drag.h"
#include "tarnwell/gui/runtime/moveresize.h"

namespace tarnwell::gui::runtime {

static_assert(HTCAPTION == 2 && HTLEFT == 10 && HTRIGHT == 11 && HTTOP == 12 && HTTOPLEFT == 13 &&
                  HTTOPRIGHT == 14 && HTBOTTOM == 15 && HTBOTTOMLEFT == 16 && HTBOTTOMRIGHT == 17,
              "nonclient_hit_code's numbers are winuser.h's");

bool start_native_drag(SDL_Window* window, ViewportCommand command) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WINDOWS) return false;
  const auto hit = nonclient_hit_code(command);
  if (!hit) return false;
  POINT at{};
  GetCursorPos(&at);
  // The press captured the mouse for the client area; the system's move or size loop
  // takes it over only once that capture is released.
  ReleaseCapture();
  SendMessageW(info.info.win.window, WM_NCLBUTTONDOWN, static_cast<WPARAM>(*hit), MAKELPARAM(at.x, at.y));
  return true;
}

}  // namespace tarnwell::gui::runtime
