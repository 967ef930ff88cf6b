// Placeholder until this screen is drawn; replaced by the screen's own file.
#include "tarnwell/gui/screens/picker.h"

namespace tarnwell::gui {

void home_country_modal(App&, Context&, const Rect&, bool) {}

}  // namespace tarnwell::gui
