#pragma once
// The checkout action and the waiting view shown while the user pays in the browser.
#include <string>

#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::payment {

// Queues one checkout for the plan and method ("web" opens the payment page instead);
// nothing while another checkout is pending.
void checkout(App& app, const std::string& plan_slug, const std::string& method_id);
// The waiting view at width w: spinner, texts, the open-again link and the cancel row.
void waiting_view(App& app, Region& region, float w);
// The Cancel button, centred in a row of width w.
void cancel_row(App& app, Region& region, float w);

}  // namespace tarnwell::gui::screens::payment
