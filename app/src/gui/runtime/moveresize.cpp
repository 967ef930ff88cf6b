/*
 * Translates the viewport's move and resize commands for two window systems: moveresize_message()
 * fills the five values of X11's _NET_WM_MOVERESIZE, and nonclient_hit_code() gives Windows'
 * hit-test code. Both go through moveresize_direction() first, so a command that is neither a move
 * nor a resize yields nullopt from all three.
 */
#include "tarnwell/gui/runtime/moveresize.h"

namespace tarnwell::gui::runtime {

std::optional<MoveResizeDirection> moveresize_direction(ViewportCommand command) {
  using C = ViewportCommand;
  using D = MoveResizeDirection;
  switch (command) {
    case C::StartMove: return D::Move;
    case C::StartResizeNorthWest: return D::SizeTopLeft;
    case C::StartResizeNorth: return D::SizeTop;
    case C::StartResizeNorthEast: return D::SizeTopRight;
    case C::StartResizeEast: return D::SizeRight;
    case C::StartResizeSouthEast: return D::SizeBottomRight;
    case C::StartResizeSouth: return D::SizeBottom;
    case C::StartResizeSouthWest: return D::SizeBottomLeft;
    case C::StartResizeWest: return D::SizeLeft;
    default: return std::nullopt;
  }
}

std::optional<MoveResizeMessage> moveresize_message(ViewportCommand command, int x_root, int y_root) {
  const auto direction = moveresize_direction(command);
  if (!direction) return std::nullopt;
  constexpr long primary_button = 1;
  constexpr long source_application = 1;
  // The order is the protocol's, with the pointer in root-window coordinates: StartMove at (300,
  // 200) gives {300, 200, Move, 1, 1}.
  return MoveResizeMessage{{x_root, y_root, static_cast<long>(*direction), primary_button, source_application}};
}

std::optional<int> nonclient_hit_code(ViewportCommand command) {
  const auto direction = moveresize_direction(command);
  if (!direction) return std::nullopt;
  using D = MoveResizeDirection;
  // winuser.h: HTCAPTION 2, HTLEFT 10, HTRIGHT 11, HTTOP 12, HTTOPLEFT 13, HTTOPRIGHT 14,
  // HTBOTTOM 15, HTBOTTOMLEFT 16, HTBOTTOMRIGHT 17.
  switch (*direction) {
    case D::Move: return 2;
    case D::SizeLeft: return 10;
    case D::SizeRight: return 11;
    case D::SizeTop: return 12;
    case D::SizeTopLeft: return 13;
    case D::SizeTopRight: return 14;
    case D::SizeBottom: return 15;
    case D::SizeBottomLeft: return 16;
    case D::SizeBottomRight: return 17;
  }
  // A direction without a case above ends here and is treated as no hit code.
  return std::nullopt;
}

}  // namespace tarnwell::gui::runtime
