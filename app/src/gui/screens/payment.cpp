// The payment screen: the plans, the ways to pay for the chosen one and the pay button,
// or the waiting view while a payment page is open in the browser.
#include "tarnwell/gui/screens/payment.h"

#include <cmath>
#include <optional>
#include <string>

#include "i18n/i18n.h"
#include "tarnwell/gui/screens/checkout.h"
#include "tarnwell/gui/screens/page_layout.h"
#include "tarnwell/gui/screens/payment_cards.h"
#include "tarnwell/gui/screens/payment_price.h"
#include "tarnwell/gui/screens/payment_selection.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::screens::payment {

namespace {

namespace cmd = backend::command;
using SK = Screen::Kind;

// Returns an owned string, so callers can append to it or move it into a text.
std::string tr(const App& app, std::string_view key) { return std::string(i18n::tr(app.ui_language, key)); }

// The point is the centre: side 16 around (10, 10) covers 2 to 18 on both axes.
Rect square_at(ImVec2 c, float side) { return Rect{{c.x - side / 2, c.y - side / 2}, {c.x + side / 2, c.y + side / 2}}; }

void loading_block(Region& region, float w) {
  const float s = ui_scale();
  const Response r = region.allocate_exact_size({w, 120 * s}, Sense::Hover);
  widgets::spinner(region, r.rect.center(), 12 * s, 2.5f * s, palette()[0]);
}

void failure_block(App& app, Region& region, float w, const std::string& message) {
  const float s = ui_scale();
  StyledText(tr(app, "payment_no_plans") + " \u2014 " + message, FontFamily::Jk400,
             13 * s, palette()[26])
      .with_max_width(w)
      .show(region);
  layout::gap(region, 12);
  // Nothing is fetched here; retry only navigates to the payment screen again.
  if (widgets::button(region, tr(app, "retry"), widgets::ButtonKind::Outline, widgets::ButtonSize::Small,
                      "refresh-cw", false, true)
          .clicked)
    app.navigate(Screen::of(SK::Payment));
}

// Needs checkout_error to be set, since it is read without a test; plan_view checks it before
// calling.
void error_notice(App& app, Region& region, float w) {
  const float s = ui_scale();
  const Palette& p = palette();
  layout::gap(region, 14);
  std::string message = *app.checkout_error;
  if (app.checkout_forbidden) message += "\n" + tr(app, "payment_google_hint");
  // The text wraps inside an inset of 14 on each side: at scale 1, a width of 360 leaves 332. The
  // line height is rounded to a whole number, here 18.85 to 19.
  const StyledText text = StyledText(std::move(message), FontFamily::Jk400, 13 * s, p[28])
                              .with_line_height(std::round(13 * s * 1.45f))
                              .with_max_width(w - 28 * s);
  // The box can only be reserved once the wrapped height is known, so the text is laid out before
  // anything is painted.
  const float h = text.lay_out(region.ctx())->size().y;
  const Response area = region.allocate_exact_size({w, h + 24 * s}, Sense::Hover);
  const float rad = widgets::whole_radius(14 * s);
  region.painter().rect_filled(area.rect, rad, p[27]);
  region.painter().rect_stroke(area.rect, rad, 1, p[27]);
  // Painted after the fill, which would otherwise cover it.
  text.paint_at(region, area.rect.min.x + 14 * s, area.rect.min.y + 12 * s, HAnchor::Left, VAnchor::Top);
  if (app.checkout_forbidden) {
    layout::gap(region, 10);
    if (widgets::button(region, tr(app, "payment_web"), widgets::ButtonKind::Outline, widgets::ButtonSize::Medium,
                        "external-link", true, true)
            .clicked) {
      // The notice is drawn only while an error is set, so this takes it off the page from the
      // next frame.
      app.checkout_error.reset();
      app.send(cmd::OpenPaymentPage{});
    }
  }
}

void redeem_link(App& app, Region& region, float w) {
  const float s = ui_scale();
  const Palette& p = palette();
  const StyledText ask(tr(app, "payment_have_code") + " ", FontFamily::Jk400, 13 * s,
                       p[13]);
  const StyledText link(tr(app, "payment_redeem_link"), FontFamily::Jk700, 13 * s, p[0]);
  // A laid-out row leaves out its trailing space; the pair keeps it between the two texts.
  auto width_of = [&](std::string t) {
    return StyledText(std::move(t), FontFamily::Jk400, 13 * s, p[13]).lay_out(region.ctx())->size().x;
  };
  // A space laid out alone would count as trailing and measure nothing, so its width is the
  // difference between "a a" and "aa".
  const float space_w = width_of("a a") - width_of("aa");
  const float aw = ask.lay_out(region.ctx())->size().x + space_w, lw = link.lay_out(region.ctx())->size().x;
  // The full row is clickable, not just the words of the link.
  const Response r = widgets::click_area(region, w, 20 * s);
  const float x = r.rect.center().x - (aw + lw) / 2, cy = r.rect.center().y;
  ask.paint_at(region, x, cy, HAnchor::Left, VAnchor::Center);
  link.paint_at(region, x + aw, cy, HAnchor::Left, VAnchor::Center);
  if (r.clicked) app.navigate(Screen::of(SK::Redeem));
}

void plan_view(App& app, Region& region, float w, const std::vector<tw_api::Plan>& plans) {
  // The selection is used without a test, so the list must be one that yields a selection; body
  // comes here only for the Plans view.
  const auto selection = resolve_selection(app, plans);
  const Selection& sel = *selection;
  const bool several = plans.size() >= 2;
  const std::size_t best = best_plan(plans);
  if (several) {
    widgets::eyebrow(tr(app, "payment_choose_plan")).show(region);
    layout::gap(region, 10);
  }
  // Clicks are remembered and applied after drawing, so the whole frame shows one selection and
  // one pending test at the end governs plans and methods alike.
  std::optional<std::string> clicked_plan;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (i > 0) layout::gap(region, 10);
    // The best plan is marked only when there is another to compare it with.
    const PlanCardLook look{plans[i].slug == sel.plan.slug, several && i == best};
    if (plan_card(app, region, w, plans[i], look)) clicked_plan = plans[i].slug;
  }
  layout::gap(region, 18);
  const bool single = sel.methods.size() == 1;
  widgets::eyebrow(tr(app, single ? "payment_method" : "payment_choose_method")).show(region);
  layout::gap(region, 10);
  std::optional<std::size_t> clicked_method;
  for (std::size_t i = 0; i < sel.methods.size(); ++i) {
    if (i > 0) layout::gap(region, 10);
    // A lone method is never drawn as selected, because its row acts as a pay button instead of a
    // choice.
    const MethodRowLook look{!single && sel.methods[i].id == sel.method.id, single};
    if (method_row(app, region, w, sel.methods[i], look)) clicked_method = i;
  }
  if (app.checkout_error) error_notice(app, region, w);
  layout::gap(region, 18);
  redeem_link(app, region, w);

  // Clicks count only while no checkout is in flight.
  if (app.checkout_pending) return;
  if (clicked_plan) app.selected_plan = *clicked_plan;
  if (clicked_method) {
    // With one method there is nothing to choose, so the click starts the checkout at once. With
    // several it only stores the choice, and the footer button pays.
    if (single) checkout(app, sel.plan.slug, sel.methods[*clicked_method].id);
    else app.selected_method = sel.methods[*clicked_method].id;
  }
}

void body(App& app, Region& region, float w) {
  const float s = ui_scale();
  if (widgets::page_header(region, tr(app, "payment_header_title"), 20 * s)) {
    // Leaving drops the local watch and tells the backend to cancel, whether or not a payment was
    // waiting. There is no return here, so the rest of the body is still drawn in this frame.
    app.payment_watch.reset();
    app.send(cmd::CancelPayment{});
    app.navigate(Screen::of(SK::Home));
  }
  layout::gap(region, 18);
  // The failure and the plan list are dereferenced directly below, so payment_view must name those
  // views only when the matching value is present.
  switch (payment_view(app)) {
    case PaymentView::Waiting: return waiting_view(app, region, w);
    case PaymentView::Failed: return failure_block(app, region, w, *app.plans.failure());
    case PaymentView::Empty:
      StyledText(tr(app, "payment_no_plans"), FontFamily::Jk400, 13 * s, palette()[13]).show(region);
      return;
    case PaymentView::Plans: return plan_view(app, region, w, *app.plans.value());
    case PaymentView::Loading: return loading_block(region, w);
  }
}

void trial_link(App& app, Region& region, float w, const TrialPlan& trial) {
  const float s = ui_scale();
  const Palette& p = palette();
  layout::gap(region, 12);
  const Response r = widgets::click_area(region, w, 18 * s);
  const StyledText label(trial.method.label, FontFamily::Jk700, 13.5f * s, p[0]);
  const float icon = 16 * s, gap_w = 7 * s, lw = label.lay_out(region.ctx())->size().x;
  // Icon, gap and label are centred as one group: 16 + 7 + 77 makes 100, so the icon starts 50
  // left of the centre.
  const float x = r.rect.center().x - (icon + gap_w + lw) / 2, cy = r.rect.center().y;
  const ImVec2 icon_centre{x + icon / 2, cy};
  // An empty optional compares unequal to the text, so no separate test is needed. The spinner
  // takes the place of the icon at the same centre, and the label does not move.
  if (app.checkout_pending == "trial") widgets::spinner(region, icon_centre, 6 * s, 2, p[0]);
  else widgets::icon(region, "gift", square_at(icon_centre, icon), p[0]);
  label.paint_at(region, x + icon + gap_w, cy, HAnchor::Left, VAnchor::Center);
  // The click area stays active during a checkout, so the pending test here is what prevents a
  // second one from starting.
  if (r.clicked && !app.checkout_pending) checkout(app, trial.slug, "trial");
}

void security_note(App& app, Region& region, float w) {
  const float s = ui_scale();
  const Palette& p = palette();
  layout::gap(region, 12);
  const Response r = region.allocate_exact_size({w, 16 * s}, Sense::Hover);
  const StyledText note(tr(app, "payment_secured"), FontFamily::Jk400, 12 * s, p[14]);
  // The note is measured before painting, because the shield and the text are centred together.
  const float icon = 13 * s, gap_w = 6 * s, nw = note.lay_out(region.ctx())->size().x;
  const float x = r.rect.center().x - (icon + gap_w + nw) / 2, cy = r.rect.center().y;
  widgets::icon(region, "shield", square_at({x + icon / 2, cy}, icon), p[14]);
  note.paint_at(region, x + icon + gap_w, cy, HAnchor::Left, VAnchor::Center);
}

}  // namespace

void show(App& app, Region& region, float width) {
  // The 40 matches the margin of 20 on each side, so a width of 400 at scale 1 leaves 360 for the
  // content.
  const float w = width - 40 * ui_scale();
  layout::framed(region, scaled_margin(20, 20, 16, 24), w, [&](Region& r) { body(app, r, w); });
}

// Adds nothing to the region while a payment is being watched or when there are no plans. The
// empty-list test also matters below, where the selection is dereferenced.
void footer(App& app, Region& region, float width) {
  if (app.payment_watch) return;
  const auto* list = app.plans.value();
  if (!list || list->empty()) return;
  const float w = width - 40 * ui_scale();
  // framed runs the lambda before it returns, so capturing locals by reference holds.
  layout::framed(region, scaled_margin(20, 20, 14, 14), w, [&](Region& r) {
    // Resolved again from the app state, because show and footer pass nothing to each other. The
    // button therefore pays for what is selected at the time it is drawn.
    const Selection sel = *resolve_selection(app, *list);
    const std::string price = format_price(sel.plan.price, sel.plan.currency);
    const std::string text = i18n::tr_args(
        app.ui_language, sel.methods.size() == 1 ? "payment_continue_button" : "payment_pay_button", {price});
    const bool pending = app.checkout_pending.has_value();
    // Any running checkout disables the button, but the last argument leaves out the trial, which
    // shows its spinner in its own link.
    if (widgets::primary_button(r, text, "lock", std::nullopt, !pending, pending && *app.checkout_pending != "trial")
            .clicked)
      checkout(app, sel.plan.slug, sel.method.id);
    if (const auto trial = find_trial_plan(*list)) trial_link(app, r, w, *trial);
    security_note(app, r, w);
  });
}

}  // namespace tarnwell::gui::screens::payment
