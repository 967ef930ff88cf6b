// The sign-in page inside the whole window, as `tarnwell --screenshot --screen login`,
// `register` and `login-code` draw it: the card of the wide window and the compact page,
// tall and short, in both languages and themes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "scene.h"

namespace tarnwell::gui::testing {
namespace {

struct WindowCase {
  const char* screen;
  ImVec2 size;
  i18n::Lang lang;
  bool dark;
};

TEST(LoginFrameGolden, ScreensThroughTheWholeWindow) {
  const ImVec2 wide{1120, 760}, wide_short{1120, 640}, compact{420, 760}, compact_short{420, 600};
  const WindowCase cases[] = {
      {"login", wide, i18n::Lang::En, false},          {"login", compact, i18n::Lang::Ru, true},
      {"login", wide_short, i18n::Lang::Ru, false},    {"login", compact_short, i18n::Lang::En, true},
      {"register", wide, i18n::Lang::Ru, true},        {"register", compact, i18n::Lang::En, false},
      {"register", wide_short, i18n::Lang::En, true},  {"register", compact_short, i18n::Lang::Ru, false},
      {"login-code", wide, i18n::Lang::En, true},      {"login-code", compact, i18n::Lang::Ru, false},
      {"login-code", wide_short, i18n::Lang::Ru, true}, {"login-code", compact_short, i18n::Lang::En, false},
  };
  for (const WindowCase& c : cases) {
    const std::string name = fmt::format("login-window-{}-{}-{}-{}x{}", c.screen, c.lang == i18n::Lang::Ru ? "ru" : "en",
                                         c.dark ? "dark" : "light", c.size.x, c.size.y);
    Scene scene(SceneOptions{.size = c.size, .dark = c.dark, .lang = c.lang, .fixture_screen = c.screen});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    ASSERT_FALSE(scene.app().config.token.has_value());
    // Enough frames for the card to take the height its content measured.
    EXPECT_TRUE(matches_golden(name, scene.render_ui(5))) << name;
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
