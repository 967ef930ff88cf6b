// The account page as drawn: the fixture account in every look, and a free account with
// an update on offer and no profile.
#include <gtest/gtest.h>

#include "payment_pages.h"
#include "tarnwell/gui/screens/account.h"
#include "tarnwell/gui/screens/account_browser.h"

namespace tarnwell::gui::testing {
namespace {

// The account page fills its card and frames its own margins.
SceneStep account_page(const PageLook& look) {
  return [look](App& app, Region& region) {
    with_ui_scale(look.scale(), [&] {
      region.painter().rect_filled(region.max_rect(), 0, palette()[29]);
      screens::account::page(app, region);
    });
  };
}

TEST(AccountGolden, FixtureAccountInEveryLook) {
  for (const PageLook& look : golden_looks(640)) {
    SCOPED_TRACE(look.name());
    Scene scene(page_scene_options(look, 720));
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    EXPECT_TRUE(matches_golden("account-" + look.name(), scene.render(account_page(look))));
  }
}

TEST(AccountGolden, FreeAccountWithAnUpdate) {
  for (const PageLook& look : {PageLook{true, false, i18n::Lang::En, 640}, PageLook{false, true, i18n::Lang::Ru, 640}}) {
    SCOPED_TRACE(look.name());
    Scene scene(page_scene_options(look, 760));
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    App& app = scene.app();
    app.profile.reset();
    app.status.reset();
    app.referrals.reset();
    app.config.email.reset();
    tw_api::AppUpdate update;
    update.update_available = true;
    update.version_name = "2.4.0";
    update.update_url = screens::account::website_url() + "download";
    app.update = update;
    EXPECT_TRUE(matches_golden("account-free-update-" + look.name(), scene.render(account_page(look))));
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
