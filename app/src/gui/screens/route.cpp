// Placeholder until this screen is drawn; replaced by the screen's own file.
#include "tarnwell/gui/screens/route.h"

namespace tarnwell::gui::screens::route {

void page(App&, Region&) {}
void footer_page(App&, Region&) {}

}  // namespace tarnwell::gui::screens::route
