// The payment page as drawn: the fixture plans in every look, and each state of the
// body once (loading, failed, empty, a checkout in flight, an error, a refused checkout
// and the waiting view).
#include <gtest/gtest.h>

#include "payment_pages.h"
#include "tarnwell/gui/screens/payment.h"

namespace tarnwell::gui::testing {
namespace {

PageFrame payment_page(const PageLook& look) {
  return PageFrame(look, screens::payment::show, screens::payment::footer);
}

TEST(PaymentGolden, FixturePlansInEveryLook) {
  for (const PageLook& look : golden_looks(560)) {
    SCOPED_TRACE(look.name());
    Scene scene(page_scene_options(look, 960));
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    PageFrame page = payment_page(look);
    EXPECT_TRUE(matches_golden("payment-" + look.name(), scene.render(std::ref(page))));
  }
}

TEST(PaymentGolden, EachStateOfTheBody) {
  struct Case {
    const char* name;
    PageLook look;
    std::function<void(App&)> set;
  };
  const PageLook wide{true, false, i18n::Lang::En};
  const Case cases[] = {
      {"loading", wide, [](App& a) { a.plans.set_loading(); }},
      {"failed", wide, [](App& a) { a.plans.state = decltype(a.plans)::Failed{"connection refused"}; }},
      {"empty", wide, [](App& a) { a.plans.state = std::vector<tw_api::Plan>{}; }},
      {"pending", wide, [](App& a) { a.checkout_pending = "platega"; }},
      {"trial-pending", wide, [](App& a) { a.checkout_pending = "trial"; }},
      {"error", wide, [](App& a) { a.checkout_error = "The payment service is not answering."; }},
      {"forbidden", wide,
       [](App& a) {
         a.checkout_error = "Checkout is not available for this account.";
         a.checkout_forbidden = true;
       }},
      // One plan without a monthly price or a saving, sold only in the stores: no plan
      // eyebrow, no badge, the website row with a chevron and the Continue button.
      {"single-plan-website", wide,
       [](App& a) {
         tw_api::Plan p;
         p.slug = "week";
         p.duration_days = 7;
         p.price = 4.99;
         p.currency = "EUR";
         p.save_pct = 0;
         for (const char* id : {"trial", "apple_iap", "google_play"}) {
           tw_api::PaymentMethod m;
           m.id = id;
           m.label = id;
           p.payment_methods.push_back(m);
         }
         a.plans.state = std::vector<tw_api::Plan>{p};
       }},
      {"waiting", wide, [](App& a) { a.payment_watch = "https://pay.example/checkout/42"; }},
      {"waiting-compact-ru-dark", PageLook{false, true, i18n::Lang::Ru},
       [](App& a) { a.payment_watch = "https://pay.example/checkout/42"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(page_scene_options(c.look, 960));
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    c.set(scene.app());
    PageFrame page = payment_page(c.look);
    EXPECT_TRUE(matches_golden(std::string("payment-state-") + c.name, scene.render(std::ref(page))));
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
