// Placeholder until this screen is drawn; replaced by the screen's own file.
#include "tarnwell/gui/screens/bypass.h"

namespace tarnwell::gui::screens::bypass {

void page(App&, Region&) {}
void footer(App&, Region&) {}

}  // namespace tarnwell::gui::screens::bypass
