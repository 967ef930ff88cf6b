#pragma once
// Native moves and resizes of a frameless window. X11: the window manager is asked with a
// _NET_WM_MOVERESIZE client message (EWMH), which it serves until the button is released.
// Windows: the press is handed to the system as one on the frame's part (WM_NCLBUTTONDOWN
// with the hit-test code), whose move or size loop runs until the button is released.
#include <array>
#include <optional>

#include "tarnwell/gui/context.h"

namespace tarnwell::gui::runtime {

// The EWMH directions of _NET_WM_MOVERESIZE.
enum class MoveResizeDirection : long {
  SizeTopLeft = 0, SizeTop = 1, SizeTopRight = 2, SizeRight = 3, SizeBottomRight = 4,
  SizeBottom = 5, SizeBottomLeft = 6, SizeLeft = 7, Move = 8,
};

// The five data longs of the client message: pointer position on the root window,
// direction, the button held, and the source indication (1: a normal application).
struct MoveResizeMessage {
  std::array<long, 5> data{};
  friend bool operator==(const MoveResizeMessage&, const MoveResizeMessage&) = default;
};

// The direction a start-move or start-resize command asks for; nothing for other commands.
std::optional<MoveResizeDirection> moveresize_direction(ViewportCommand command);
// The message for a command at a root position with the primary button held.
std::optional<MoveResizeMessage> moveresize_message(ViewportCommand command, int x_root, int y_root);
// The Win32 hit-test code (HTCAPTION, HTTOPLEFT, ...) of a command's frame part.
std::optional<int> nonclient_hit_code(ViewportCommand command);

}  // namespace tarnwell::gui::runtime
