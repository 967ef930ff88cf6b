// Placeholder until this screen is drawn; replaced by the screen's own file.
#include "tarnwell/gui/screens/devices.h"

namespace tarnwell::gui::screens::devices {

void page(App&, Region&) {}

}  // namespace tarnwell::gui::screens::devices
