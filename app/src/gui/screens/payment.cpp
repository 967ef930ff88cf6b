// Placeholder until this screen is drawn; replaced by the screen's own file.
#include "tarnwell/gui/screens/payment.h"

namespace tarnwell::gui::screens::payment {

void show(App&, Region&, float) {}
void footer(App&, Region&, float) {}

}  // namespace tarnwell::gui::screens::payment
