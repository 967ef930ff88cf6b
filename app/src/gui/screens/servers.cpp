// Placeholder until this screen is drawn; replaced by the screen's own file.
#include "tarnwell/gui/screens/servers.h"

namespace tarnwell::gui::screens::servers {

void grid_body(App&, Region&) {}
void page(App&, Region&) {}

}  // namespace tarnwell::gui::screens::servers
