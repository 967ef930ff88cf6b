/*
 * Decides what the payment page shows from the app's state, without changing it. payment_view
 * picks the page's state, and resolve_selection turns the remembered plan and method into ones
 * that exist in the current list.
 */
#include "tarnwell/gui/screens/payment_selection.h"

namespace tarnwell::gui::screens::payment {

namespace {

// Methods that are not bought through this screen: the trial has its own link, the store
// payments belong to the phone apps.
bool hidden(const std::string& id) { return id == "trial" || id == "apple_iap" || id == "google_play"; }

}  // namespace

PaymentView payment_view(const App& app) {
  // The order matters: a payment being watched hides the plan list whatever its state, and a
  // failure wins over a value.
  if (app.payment_watch) return PaymentView::Waiting;
  if (app.plans.failure()) return PaymentView::Failed;
  if (const auto* list = app.plans.value()) return list->empty() ? PaymentView::Empty : PaymentView::Plans;
  return PaymentView::Loading;
}

std::size_t best_plan(const std::vector<tw_api::Plan>& plans) {
  std::size_t best = 0;
  // Because of >=, the last of equally long plans wins: 30, 365, 365 gives index 2. An empty list
  // gives 0, which must not be used as an index.
  for (std::size_t i = 1; i < plans.size(); ++i)
    if (plans[i].duration_days >= plans[best].duration_days) best = i;
  return best;
}

std::vector<tw_api::PaymentMethod> visible_methods(const tw_api::Plan& plan) {
  std::vector<tw_api::PaymentMethod> out;
  for (const auto& m : plan.payment_methods)
    if (!hidden(m.id)) out.push_back(m);
  // The result is never empty, so resolve_selection can take front() unchecked.
  if (out.empty()) {
    tw_api::PaymentMethod web;
    web.id = "web";
    web.icon = "web";
    out.push_back(std::move(web));
  }
  return out;
}

std::optional<Selection> resolve_selection(const App& app, const std::vector<tw_api::Plan>& plans) {
  if (plans.empty()) return std::nullopt;
  const tw_api::Plan* shown = nullptr;
  if (app.selected_plan)
    for (const auto& p : plans)
      if (p.slug == *app.selected_plan) {
        shown = &p;
        break;
      }
  // A remembered slug that is no longer offered falls back to the longest plan.
  if (!shown) shown = &plans[best_plan(plans)];
  Selection s{*shown, visible_methods(*shown), {}};
  const tw_api::PaymentMethod* method = &s.methods.front();
  if (app.selected_method)
    for (const auto& m : s.methods)
      if (m.id == *app.selected_method) {
        method = &m;
        break;
      }
  s.method = *method;
  return s;
}

}  // namespace tarnwell::gui::screens::payment
