// The account, payment and redeem screens in the whole window, as `tarnwell --screenshot
// --screen NAME` draws them from the fixtures: the sidebar layout and the compact one, in
// both languages and themes.
#include <gtest/gtest.h>

#include "scene.h"

namespace tarnwell::gui::testing {
namespace {

TEST(PaymentWindow, EachScreenInTheWholeWindow) {
  struct Layout {
    const char* name;
    ImVec2 size;
    bool dark;
    i18n::Lang lang;
  };
  const Layout layouts[] = {
      {"wide-en-light", {1120, 760}, false, i18n::Lang::En},
      {"wide-ru-dark", {1120, 760}, true, i18n::Lang::Ru},
      {"compact-en-dark", {420, 760}, true, i18n::Lang::En},
      {"compact-ru-light", {420, 760}, false, i18n::Lang::Ru},
  };
  for (const char* screen : {"account", "payment", "redeem"})
    for (const Layout& l : layouts) {
      const std::string name = std::string(screen) + "-window-" + l.name;
      SCOPED_TRACE(name);
      Scene scene(SceneOptions{.size = l.size, .dark = l.dark, .lang = l.lang, .fixture_screen = screen});
      ASSERT_TRUE(scene.error().empty()) << scene.error();
      EXPECT_TRUE(matches_golden(name, scene.render_ui(4)));
    }
}

}  // namespace
}  // namespace tarnwell::gui::testing
