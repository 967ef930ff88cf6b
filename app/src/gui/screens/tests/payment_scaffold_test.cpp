// The account, payment and redeem screens as the page scaffold shows them: a card in the
// wide layout, the whole rectangle in the compact one.
#include <gtest/gtest.h>

#include "payment_pages.h"
#include "tarnwell/gui/pages.h"

namespace tarnwell::gui::testing {
namespace {

using SK = Screen::Kind;

TEST(PaymentScaffold, EachScreenInItsPageInBothLayouts) {
  struct Case {
    const char* screen;
    SK kind;
  };
  const Case screens[] = {{"account", SK::Account}, {"payment", SK::Payment}, {"redeem", SK::Redeem}};
  struct Layout {
    const char* name;
    ImVec2 size;
    bool compact, dark;
    i18n::Lang lang;
  };
  const Layout layouts[] = {{"card-wide-en-light", {880, 760}, false, false, i18n::Lang::En},
                            {"card-compact-ru-dark", {420, 760}, true, true, i18n::Lang::Ru}};
  for (const Case& c : screens)
    for (const Layout& l : layouts) {
      const std::string name = std::string(c.screen) + "-" + l.name;
      SCOPED_TRACE(name);
      Scene scene(SceneOptions{.size = l.size, .dark = l.dark, .lang = l.lang});
      ASSERT_TRUE(scene.error().empty()) << scene.error();
      scene.app().screen = Screen::of(c.kind);
      const Rect rect{{0, 0}, l.size};
      auto step = [&](App& app, Region& region) {
        region.painter().rect_filled(rect, 0, palette()[l.compact ? 29 : 32]);
        show_screen(app, region, rect, l.compact);
      };
      EXPECT_TRUE(matches_golden(name, scene.render(step, 4)));
    }
}

}  // namespace
}  // namespace tarnwell::gui::testing
