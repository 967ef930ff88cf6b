#pragma once
// Kept apart from the window code: Xlib's macros (Status, None, Bool) clash with ours.
#include <SDL.h>

#include "tarnwell/gui/context.h"

namespace tarnwell::gui::runtime {

// Hands a press on the app's frame to the window manager as a native move or resize. X11
// only; false where the window is not an X11 one or the command is no move or resize.
bool start_native_drag(SDL_Window* window, ViewportCommand command);

}  // namespace tarnwell::gui::runtime
