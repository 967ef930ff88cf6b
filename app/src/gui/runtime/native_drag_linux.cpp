/*
 * Sends the root window a _NET_WM_MOVERESIZE client message so that the window manager takes over
 * the drag. A window that is not X11's, a command without a direction or an SDL without the X11
 * driver gives false, with nothing sent.
 */
#include "native_drag.h"

#include <SDL_syswm.h>

#include "tarnwell/gui/runtime/moveresize.h"

namespace tarnwell::gui::runtime {

bool start_native_drag(SDL_Window* window, ViewportCommand command) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  // SDL checks this version before it fills the struct, so it has to be set first.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  const auto message = moveresize_message(command, x, y);
  if (!message) return false;
  Display* display = info.info.x11.display;
  // The press holds an implicit grab; the window manager can take the pointer only once
  // it is released.
  XUngrabPointer(display, CurrentTime);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = info.info.x11.window;
  ev.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  ev.xclient.format = 32;
  for (std::size_t i = 0; i < message->data.size(); ++i) ev.xclient.data.l[i] = message->data[i];
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  // Xlib buffers requests; flushing sends them now rather than at some later call.
  XFlush(display);
  return true;
#else
  (void)window;
  (void)command;
  return false;
#endif
}

}  // namespace tarnwell::gui::runtime
