// Built when the indicator library is missing: the desktop tray is the null one.
#include "platform/tray.h"

namespace platform {

Tray& system_tray() {
  static NullTray none;
  return none;
}

}  // namespace platform
