// Placeholder until this screen is drawn; replaced by the screen's own file.
#include "tarnwell/gui/screens/settings.h"

namespace tarnwell::gui::screens::settings {

void page(App&, Region&) {}

}  // namespace tarnwell::gui::screens::settings
