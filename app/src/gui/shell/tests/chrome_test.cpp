// The title strip and the caption buttons: what a click, a double click and a drag ask of
// the window, in each chrome style.
#include <gtest/gtest.h>

#include <algorithm>

#include "gui/screens/tests/scene.h"
#include "tarnwell/gui/frame.h"

namespace tarnwell::gui::testing {
namespace {

using VC = ViewportCommand;

bool has(const std::vector<VC>& commands, VC c) { return std::find(commands.begin(), commands.end(), c) != commands.end(); }

// The app's per-frame hooks as the runner calls them, so the tray exists when it can.
void logic_and_ui(App& app, Region& region) {
  app.logic();
  app.ui(region);
}

TEST(ShellTitleStrip, DoubleClickTogglesMaximisedAndADragAsksForAMove) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  const ImVec2 at{400, 19};
  scene.frame(&Scene::ui, at, false);
  scene.frame(&Scene::ui, at, true);
  scene.frame(&Scene::ui, at, false);
  scene.frame(&Scene::ui, at, true);  // the second press within the double-click time
  auto commands = scene.window_commands();
  EXPECT_TRUE(has(commands, VC::Maximize));
  EXPECT_FALSE(has(commands, VC::StartMove)) << "a press without movement is no drag";
  scene.frame(&Scene::ui, at, false);
  EXPECT_TRUE(scene.window().maximized);

  // Maximised, the same double click restores.
  for (int i = 0; i < 30; ++i) scene.frame(&Scene::ui, at, false);  // a third click is no double click
  scene.frame(&Scene::ui, at, true);
  scene.frame(&Scene::ui, at, false);
  scene.frame(&Scene::ui, at, true);
  scene.frame(&Scene::ui, at, false);
  commands = scene.window_commands();
  EXPECT_TRUE(has(commands, VC::Restore));
  EXPECT_FALSE(scene.window().maximized);

  // A press that moves past the drag threshold asks for one move, however long it goes on.
  for (int i = 0; i < 30; ++i) scene.frame(&Scene::ui, at, false);  // past the double-click time
  (void)scene.window_commands();
  scene.frame(&Scene::ui, at, true);
  scene.frame(&Scene::ui, ImVec2{at.x + 20, at.y}, true);
  scene.frame(&Scene::ui, ImVec2{at.x + 40, at.y}, true);
  scene.frame(&Scene::ui, ImVec2{at.x + 40, at.y}, false);
  commands = scene.window_commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), VC::StartMove), 1);
  EXPECT_FALSE(has(commands, VC::Maximize));
}

struct CaptionCase {
  ChromeStyle style;
  ImVec2 minimise, maximise, close;  // button centres in a 1120-wide window
};

TEST(ShellCaptionButtons, MinimiseMaximiseRestoreAndCloseInBothStylesThatHaveThem) {
  const CaptionCase cases[] = {
      {ChromeStyle::Windows, {1120 - 115, 19}, {1120 - 69, 19}, {1120 - 23, 19}},
      {ChromeStyle::Other, {1120 - 90, 19}, {1120 - 56, 19}, {1120 - 22, 19}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    Scene scene;
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    scene.app().chrome_style = c.style;
    scene.click(&Scene::ui, c.minimise);
    auto commands = scene.window_commands();
    EXPECT_TRUE(has(commands, VC::Minimize));
    EXPECT_FALSE(has(commands, VC::Maximize)) << "the strip under the button took the click";
    scene.window().minimized = false;

    scene.click(&Scene::ui, c.maximise);
    EXPECT_TRUE(has(scene.window_commands(), VC::Maximize));
    EXPECT_TRUE(scene.window().maximized);
    for (int i = 0; i < 30; ++i) scene.frame(&Scene::ui);  // no double click with the next
    scene.click(&Scene::ui, c.maximise);
    EXPECT_TRUE(has(scene.window_commands(), VC::Restore));
    EXPECT_FALSE(scene.window().maximized);

    // No tray icon in this scene: the close goes through.
    for (int i = 0; i < 30; ++i) scene.frame(&Scene::ui);
    scene.click(&Scene::ui, c.close);
    EXPECT_TRUE(has(scene.window_commands(), VC::Close));
    scene.frame(&Scene::ui);
    EXPECT_TRUE(scene.runner().closed());
  }
}

TEST(ShellCaptionButtons, CloseHidesWhileATrayIconExistsAndQuitLetsItThrough) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  scene.frame(&logic_and_ui);
  ASSERT_TRUE(scene.app().tray.has_value()) << "the fake tray made an icon";
  scene.click(&logic_and_ui, {1120 - 23, 19});
  scene.frame(&logic_and_ui);
  auto commands = scene.window_commands();
  EXPECT_TRUE(has(commands, VC::CancelClose));
  EXPECT_TRUE(has(commands, VC::Hide));
  EXPECT_FALSE(scene.runner().closed());
  EXPECT_FALSE(scene.window().visible);

  // After the tray's quit a close is a close.
  scene.app().quitting = true;
  scene.ctx().set_close_requested(true);
  scene.frame(&logic_and_ui);
  EXPECT_TRUE(scene.runner().closed());
}

TEST(ShellCaptionButtons, MacStyleDiscsDoNotReact) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  scene.app().chrome_style = ChromeStyle::MacOs;
  for (float x : {20.0f, 40.0f, 60.0f, 1120.0f - 23, 1120.0f - 69}) {
    scene.click(&Scene::ui, {x, 19});
    for (int i = 0; i < 30; ++i) scene.frame(&Scene::ui);
  }
  const auto commands = scene.window_commands();
  EXPECT_TRUE(commands.empty()) << commands.size() << " commands, the first " << static_cast<int>(commands[0]);
  EXPECT_FALSE(frame::caption_buttons(ChromeStyle::MacOs, Rect{{0, 0}, {1120, 760}}).has_value());
}

}  // namespace
}  // namespace tarnwell::gui::testing
