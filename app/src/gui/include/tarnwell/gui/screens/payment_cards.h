#pragma once
// The plan cards and method rows of the payment screen. Each draws itself and answers
// whether it was clicked; the body applies the clicks after the last one is drawn.
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::payment {

struct PlanCardLook {
  bool selected = false;
  bool best = false;  // carries the badge
};
bool plan_card(App& app, Region& region, float w, const tw_api::Plan& plan, PlanCardLook look);

struct MethodRowLook {
  bool selected = false;
  bool single = false;  // the plan's only method: a chevron instead of the radio mark
};
bool method_row(App& app, Region& region, float w, const tw_api::PaymentMethod& method, MethodRowLook look);

// The icon a method's icon field names, and whether it keeps its own colours.
struct MethodIcon {
  std::string_view name;
  bool own_colours = false;
};
MethodIcon method_icon(const std::optional<std::string>& icon);

}  // namespace tarnwell::gui::screens::payment
