#pragma once
// Support: the list of requests, a new request and one request's thread.
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::support {

void page(App& app, Region& region);                     // margins 20, 20, 16, 24, scaled
void footer_page(App& app, Region& region);              // 20, 20, 14, 14
void new_ticket_page(App& app, Region& region);          // 20, 20, 16, 24
void new_ticket_footer_page(App& app, Region& region);   // 20, 20, 14, 14
void ticket_page(App& app, Region& region);
void reply_page(App& app, Region& region);               // 16, 16, 12, 12

}  // namespace tarnwell::gui::screens::support
