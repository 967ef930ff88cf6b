#pragma once
// Bringing the program's own main window to the front: FindWindowW by its title, and only
// a window of this process (GetWindowThreadProcessId) is restored when minimised (IsIconic),
// else shown, then made the foreground window. Windows builds only; on Linux the GUI's
// toolkit does it alone.

#include <string_view>

namespace platform {

// False when this process has no top-level window with that title.
bool show_main_window(std::string_view title = "Tarnwell");

}  // namespace platform
