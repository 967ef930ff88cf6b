// Placeholder until this screen is drawn; replaced by the screen's own file.
#include "tarnwell/gui/screens/account.h"

namespace tarnwell::gui::screens::account {

void page(App&, Region&) {}

}  // namespace tarnwell::gui::screens::account
