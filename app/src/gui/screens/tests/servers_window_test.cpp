// The server list and the home-country dialog inside the whole window as the frame draws
// it: the compact page with its tab bar, the sheet over it, and the dialog covering the
// sidebar and the title strip of the wide layout.
#include <gtest/gtest.h>

#include "scene.h"

namespace tarnwell::gui::testing {
namespace {

using i18n::Lang;

// The wide pane of the servers screen belongs to the home screen's drawing, so the whole
// window is shown here in the compact layout, where the page is this screen's own.
TEST(ServersWindow, CompactPageAndSheetInTheWholeWindow) {
  struct Case {
    const char* name;
    bool dark;
    Lang lang;
    bool dialog;
  };
  const Case cases[] = {
      {"servers-window-compact-en-light", false, Lang::En, false},
      {"servers-window-compact-ru-dark", true, Lang::Ru, false},
      {"picker-window-sheet-en-light", false, Lang::En, true},
      {"picker-window-sheet-ru-dark", true, Lang::Ru, true},
  };
  for (const auto& c : cases) {
    Scene scene({.size = {420, 760}, .dark = c.dark, .lang = c.lang, .fixture_screen = "servers"});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    if (c.dialog) scene.app().picker_search = std::string();
    EXPECT_TRUE(matches_golden(c.name, scene.render_ui(), {12, 0.002})) << c.name;
  }
}

// Over the wide layout the backdrop takes the clicks meant for the sidebar and the title
// strip's buttons: the click closes the dialog and nothing else happens.
TEST(ServersWindow, DialogCoversSidebarAndTitleStrip) {
  const ImVec2 account_item{76, 193}, close_button{1097, 19};
  for (const ImVec2 at : {account_item, close_button}) {
    Scene scene({.size = {1120, 760}, .fixture_screen = "picker"});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    const Screen before = scene.app().screen;
    (void)scene.render_ui();
    (void)scene.window_commands();
    scene.click(&Scene::ui, at);
    EXPECT_FALSE(scene.app().picker_search.has_value()) << at.x;
    EXPECT_EQ(scene.app().screen, before) << at.x;
    EXPECT_TRUE(scene.window_commands().empty()) << at.x;
    EXPECT_TRUE(scene.sent().empty()) << at.x;
  }
  // Closed, the same point is the sidebar's Account item again.
  Scene scene({.size = {1120, 760}, .fixture_screen = "picker"});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  scene.app().picker_search.reset();
  (void)scene.render_ui();
  scene.click(&Scene::ui, account_item);
  EXPECT_EQ(scene.app().screen, Screen::of(Screen::Kind::Account));
}

}  // namespace
}  // namespace tarnwell::gui::testing
