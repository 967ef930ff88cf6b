// Placeholder until this screen is drawn; replaced by the screen's own file.
#include "tarnwell/gui/screens/redeem.h"

namespace tarnwell::gui::screens::redeem {

void show(App&, Region&, float) {}
void footer(App&, Region&, float) {}

}  // namespace tarnwell::gui::screens::redeem
