// Placeholder until this screen is drawn; replaced by the screen's own file.
#include "tarnwell/gui/screens/support.h"

namespace tarnwell::gui::screens::support {

void page(App&, Region&) {}
void footer_page(App&, Region&) {}
void new_ticket_page(App&, Region&) {}
void new_ticket_footer_page(App&, Region&) {}
void ticket_page(App&, Region&) {}
void reply_page(App&, Region&) {}

}  // namespace tarnwell::gui::screens::support
