// Placeholder until this screen is drawn; replaced by the screen's own file.
#include "tarnwell/gui/screens/home.h"

namespace tarnwell::gui::screens::home {

void show(const Rect&, const Screen&, App&, Region&) {}
void show_compact(App&, Region&) {}

}  // namespace tarnwell::gui::screens::home
