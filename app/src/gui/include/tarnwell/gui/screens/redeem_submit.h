#pragma once
// Submitting the typed code.
#include <string>
#include <string_view>

#include "tarnwell/gui/app.h"

namespace tarnwell::gui::screens::redeem {

// Queues the code without its surrounding white space, unless it is empty or a code is
// already in flight.
void submit(App& app);

// The code without leading and trailing Unicode white space.
std::string trimmed_code(std::string_view code);

}  // namespace tarnwell::gui::screens::redeem
