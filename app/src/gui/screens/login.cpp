// Placeholder until this screen is drawn; replaced by the screen's own file.
#include "tarnwell/gui/screens/login.h"

namespace tarnwell::gui::screens::login {

void show(const LoginContext&, Region&) {}

}  // namespace tarnwell::gui::screens::login
