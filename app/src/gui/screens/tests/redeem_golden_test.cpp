// The redeem page as drawn: empty in every look, and with a code typed, in flight and
// refused.
#include <gtest/gtest.h>

#include "payment_pages.h"
#include "tarnwell/gui/screens/redeem.h"

namespace tarnwell::gui::testing {
namespace {

// Joins the screen's body and footer functions in one PageFrame for the given look. Both tests
// render it through std::ref, so the several frames of a render run on this one object and not on
// copies of it.
PageFrame redeem_page(const PageLook& look) {
  return PageFrame(look, screens::redeem::show, screens::redeem::footer);
}

TEST(RedeemGolden, EmptyFieldInEveryLook) {
  for (const PageLook& look : golden_looks(560)) {
    SCOPED_TRACE(look.name());
    Scene scene(page_scene_options(look, 420));
    // Without an off-screen context the scene has no runner, so the test has to stop here, before
    // the first frame.
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    PageFrame page = redeem_page(look);
    EXPECT_TRUE(matches_golden("redeem-" + look.name(), scene.render(std::ref(page))));
  }
}

TEST(RedeemGolden, TypedInFlightAndRefused) {
  struct Case {
    const char* name;
    std::function<void(App&)> set;
  };
  const Case cases[] = {
      {"typed", [](App& a) { a.redeem_code = "TW7K-2Q9X-ABCD"; }},
      {"busy",
       [](App& a) {
         a.redeem_code = "TW7K-2Q9X-ABCD";
         a.redeem_busy = true;
       }},
      {"refused",
       [](App& a) {
         a.redeem_code = "TW7K-0000";
         a.redeem_error = "This code is not valid or has already been used.";
       }},
  };
  const PageLook look{true, false, i18n::Lang::En};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(page_scene_options(look, 420));
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    // The state goes straight into the app before the first frame: no command is sent and no
    // answer awaited, so a busy page stays busy through the whole render.
    c.set(scene.app());
    PageFrame page = redeem_page(look);
    EXPECT_TRUE(matches_golden(std::string("redeem-state-") + c.name, scene.render(std::ref(page))));
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
