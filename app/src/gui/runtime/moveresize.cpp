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
  return MoveResizeMessage{{x_root, y_root, static_cast<long>(*direction), primary_button, source_application}};
}

}  // namespace tarnwell::gui::runtime
