#pragma once
// Which plan and payment method the payment screen shows, derived every frame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tarnwell/gui/app.h"

namespace tarnwell::gui::screens::payment {

struct Selection {
  tw_api::Plan plan;
  std::vector<tw_api::PaymentMethod> methods;  // the visible ones
  tw_api::PaymentMethod method;
};

// What the body shows below its header, in this order of precedence.
enum class PaymentView : std::uint8_t { Waiting, Failed, Empty, Plans, Loading };
PaymentView payment_view(const App& app);

// Nothing for an empty list; the application is not changed (a stale selection stays).
std::optional<Selection> resolve_selection(const App& app, const std::vector<tw_api::Plan>& plans);
// The plan shown without a selection: the longest, the last of equals. The list is not empty.
std::size_t best_plan(const std::vector<tw_api::Plan>& plans);
// The methods offered in the app, or the one website method when none is left.
std::vector<tw_api::PaymentMethod> visible_methods(const tw_api::Plan& plan);

}  // namespace tarnwell::gui::screens::payment
