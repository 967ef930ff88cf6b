// Which plan and method the payment screen shows, which plan is the best value, and
// which view the body shows for each state of the plans and the watch.
#include <gtest/gtest.h>

#include <initializer_list>

#include "gui/model/tests/harness.h"
#include "tarnwell/gui/screens/payment_cards.h"
#include "tarnwell/gui/screens/payment_selection.h"

namespace tarnwell::gui::testing {
namespace {

using namespace screens::payment;

// Sets only the id and a label derived from it, so "card" is labelled "card label"; the other
// fields keep their defaults.
tw_api::PaymentMethod method(std::string id) {
  tw_api::PaymentMethod m;
  m.id = std::move(id);
  // Reads m.id because the parameter has already been moved from.
  m.label = m.id + " label";
  return m;
}

// Without a third argument the plan offers card and crypto. An explicit {} binds to the list
// itself, not to the default, and gives a plan with no methods. The price is left at its default.
tw_api::Plan plan(std::string slug, std::uint32_t days, std::initializer_list<const char*> methods = {"card", "crypto"}) {
  tw_api::Plan p;
  p.slug = std::move(slug);
  p.duration_days = days;
  p.currency = "RUB";
  for (const char* id : methods) p.payment_methods.push_back(method(id));
  return p;
}

TEST(PaymentSelection, ResolvesThePlanAndMethodShown) {
  // The fields plan and method share their names with the helpers above, but are scoped to Case,
  // so the table below still calls the functions.
  struct Case {
    const char* name;
    std::vector<tw_api::Plan> plans;
    std::optional<std::string> selected_plan, selected_method;
    std::string plan, method;
    // Expected method ids in display order, since the vectors are compared element by element.
    std::vector<std::string> visible;
  };
  // Without a usable selection the greatest duration_days wins and a tie goes to the later plan: a
  // and c both last 365 days, so c is shown. The method falls back to the first visible one, so a
  // selected "trial" gives "card".
  const Case cases[] = {
      {"no selection: the longest plan, its first method",
       {plan("m1", 30), plan("m3", 90), plan("y1", 365)}, {}, {}, "y1", "card", {"card", "crypto"}},
      {"equal longest: the later one", {plan("a", 365), plan("b", 30), plan("c", 365)}, {}, {}, "c", "card",
       {"card", "crypto"}},
      {"a single plan", {plan("only", 7)}, {}, {}, "only", "card", {"card", "crypto"}},
      {"the selected plan and method", {plan("m1", 30), plan("y1", 365)}, "m1", "crypto", "m1", "crypto",
       {"card", "crypto"}},
      {"a stale plan and method fall back", {plan("m1", 30), plan("y1", 365)}, "gone", "gone", "y1", "card",
       {"card", "crypto"}},
      {"store and trial methods are left out",
       {plan("m1", 30, {"trial", "apple_iap", "card", "google_play", "sbp"})}, {}, {}, "m1", "card", {"card", "sbp"}},
      {"a hidden method cannot be selected", {plan("m1", 30, {"trial", "card"})}, {}, "trial", "m1", "card", {"card"}},
      {"nothing left: the website", {plan("m1", 30, {"trial", "apple_iap", "google_play"})}, {}, {}, "m1", "web",
       {"web"}},
      {"no methods at all: the website", {plan("m1", 30, {})}, {}, {}, "m1", "web", {"web"}},
  };
  FakeWorld world;
  auto app = signed_in_app(world);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One app serves every case, so both selections are assigned even when empty; otherwise a pick
    // from the previous case would leak into this one.
    app->selected_plan = c.selected_plan;
    app->selected_method = c.selected_method;
    const auto s = resolve_selection(*app, c.plans);
    // Stops the test before the empty optional is dereferenced below.
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->plan.slug, c.plan);
    EXPECT_EQ(s->method.id, c.method);
    std::vector<std::string> ids;
    for (const auto& m : s->methods) ids.push_back(m.id);
    EXPECT_EQ(ids, c.visible);
    // Resolving never rewrites what the user picked, stale or not.
    EXPECT_EQ(app->selected_plan, c.selected_plan);
    EXPECT_EQ(app->selected_method, c.selected_method);
  }
  // With no plans there is nothing to fall back to, so the result is empty.
  EXPECT_FALSE(resolve_selection(*app, {}).has_value());
}

TEST(PaymentSelection, TheWebsiteMethodIsBuiltOnTheSpot) {
  // google_play is filtered out, which would leave the list empty; a single web method takes its
  // place.
  const auto methods = visible_methods(plan("m1", 30, {"google_play"}));
  ASSERT_EQ(methods.size(), 1u);
  EXPECT_EQ(methods[0].id, "web");
  // The method helper always writes a label, so an empty one shows that this entry was not copied
  // from the plan.
  EXPECT_EQ(methods[0].label, "");
  EXPECT_EQ(methods[0].icon, "web");
  EXPECT_FALSE(methods[0].subtitle || methods[0].badge || methods[0].comment);
}

TEST(PaymentSelection, TheBestPlanIsTheLastOfTheLongest) {
  EXPECT_EQ(best_plan({plan("a", 30), plan("b", 90), plan("c", 365)}), 2u);
  // The result is an index into the list. Entries 0 and 2 tie at 365 days and the later wins; the
  // 30-day plan at the end shows that the last position alone does not decide.
  EXPECT_EQ(best_plan({plan("a", 365), plan("b", 90), plan("c", 365), plan("d", 30)}), 2u);
  EXPECT_EQ(best_plan({plan("a", 30)}), 0u);
}

TEST(PaymentSelection, TheViewFollowsTheWatchAndThePlans) {
  using V = PaymentView;
  using Plans = decltype(App::plans);
  // A set watch takes precedence over whatever state the plans are in; without one, the plans'
  // state picks the view, and a default-constructed Plans counts as loading.
  struct Case {
    const char* name;
    Plans plans;
    std::optional<std::string> watch;
    V view;
  };
  const Case cases[] = {
      {"not loaded", Plans{}, {}, V::Loading},
      {"loading", Plans{Plans::Loading{}}, {}, V::Loading},
      {"failed", Plans{Plans::Failed{"timeout"}}, {}, V::Failed},
      {"loaded empty", Plans{std::vector<tw_api::Plan>{}}, {}, V::Empty},
      {"loaded", Plans{std::vector<tw_api::Plan>{plan("a", 30)}}, {}, V::Plans},
      {"watching over plans", Plans{std::vector<tw_api::Plan>{plan("a", 30)}}, "https://pay.example/1", V::Waiting},
      {"watching over a failure", Plans{Plans::Failed{"timeout"}}, "https://pay.example/1", V::Waiting},
  };
  FakeWorld world;
  auto app = signed_in_app(world);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->plans = c.plans;
    // Written for each case, empty included, so that a watch never carries over and hides the
    // plans' state.
    app->payment_watch = c.watch;
    EXPECT_EQ(payment_view(*app), c.view);
  }
}

TEST(PaymentSelection, MethodIconsFollowTheIconField) {
  struct Case {
    std::optional<std::string> icon;
    std::string_view name;
    bool own_colours;
  };
  // The match is exact and case-sensitive: "card" gives pay-card, while "Card", an unknown name
  // and a missing icon all give credit-card. The "web" row covers the icon carried by the website
  // method built above. Only sbp expects own_colours.
  const Case cases[] = {
      {"card", "pay-card", false}, {"crypto", "pay-crypto", false}, {"wallet", "wallet", false},
      {"gift", "gift", false},     {"redeem", "ticket", false},     {"web", "globe", false},
      {"sbp", "pay-sbp", true},    {"Card", "credit-card", false},  {"paypal", "credit-card", false},
      {std::nullopt, "credit-card", false},
  };
  for (const Case& c : cases) {
    const MethodIcon got = method_icon(c.icon);
    EXPECT_EQ(got.name, c.name) << c.icon.value_or("(none)");
    EXPECT_EQ(got.own_colours, c.own_colours) << c.icon.value_or("(none)");
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
