#pragma once
// Kept apart from the window code: Xlib's macros (Status, None, Bool) and windows.h's clash
// with ours.
#include <SDL.h>

#include "tarnwell/gui/context.h"

namespace tarnwell::gui::runtime {

// Hands a press on the app's frame to the window manager as a native move or resize (X11's
// _NET_WM_MOVERESIZE, Windows' non-client press); false where the window is of another
// system or the command is no move or resize.
bool start_native_drag(SDL_Window* window, ViewportCommand command);

}  // namespace tarnwell::gui::runtime
