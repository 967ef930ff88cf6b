// The runner's parts that need no display: the _NET_WM_MOVERESIZE message and the Win32
// hit-test code of each command, the visuals it installs, and the off-screen loop honouring
// the app's window commands.
#include <gtest/gtest.h>

#include "gui/screens/tests/scene.h"
#include "tarnwell/gui/runner.h"
#include "tarnwell/gui/runtime/moveresize.h"

namespace tarnwell::gui::testing {
namespace {

using VC = ViewportCommand;

TEST(ShellNativeDrag, MoveResizeMessageOfEachCommand) {
  struct Case {
    VC command;
    long direction;
  };
  // EWMH: 0 top-left, 1 top, 2 top-right, 3 right, 4 bottom-right, 5 bottom, 6 bottom-left,
  // 7 left, 8 move.
  const Case cases[] = {
      {VC::StartResizeNorthWest, 0}, {VC::StartResizeNorth, 1}, {VC::StartResizeNorthEast, 2},
      {VC::StartResizeEast, 3},      {VC::StartResizeSouthEast, 4}, {VC::StartResizeSouth, 5},
      {VC::StartResizeSouthWest, 6}, {VC::StartResizeWest, 7},  {VC::StartMove, 8},
  };
  for (const auto& c : cases) {
    const auto m = runtime::moveresize_message(c.command, 1234, -56);
    ASSERT_TRUE(m.has_value()) << c.direction;
    EXPECT_EQ(m->data, (std::array<long, 5>{1234, -56, c.direction, 1, 1})) << c.direction;
  }
  for (VC other : {VC::Close, VC::Maximize, VC::Screenshot, VC::Focus})
    EXPECT_FALSE(runtime::moveresize_message(other, 0, 0).has_value()) << static_cast<int>(other);
}

TEST(ShellNativeDrag, NonClientHitCodeOfEachCommand) {
  struct Case {
    VC command;
    int code;
  };
  // winuser.h: HTCAPTION 2, HTLEFT 10, HTRIGHT 11, HTTOP 12, HTTOPLEFT 13, HTTOPRIGHT 14,
  // HTBOTTOM 15, HTBOTTOMLEFT 16, HTBOTTOMRIGHT 17.
  const Case cases[] = {
      {VC::StartMove, 2},           {VC::StartResizeWest, 10},      {VC::StartResizeEast, 11},
      {VC::StartResizeNorth, 12},   {VC::StartResizeNorthWest, 13}, {VC::StartResizeNorthEast, 14},
      {VC::StartResizeSouth, 15},   {VC::StartResizeSouthWest, 16}, {VC::StartResizeSouthEast, 17},
  };
  for (const auto& c : cases) EXPECT_EQ(runtime::nonclient_hit_code(c.command), c.code) << c.code;
  for (VC other : {VC::Close, VC::Maximize, VC::Screenshot, VC::Focus})
    EXPECT_FALSE(runtime::nonclient_hit_code(other).has_value()) << static_cast<int>(other);
}

TEST(ShellRunner, OffscreenLoopEndsOnCloseUnlessATrayIconHidesTheWindow) {
  {
    Scene scene(SceneOptions{.size = {800, 600}});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    // No tray in screenshot mode: the screenshot's close ends the loop.
    scene.app().screenshot = ScreenshotOptions{.output = std::string(TW_GUI_OUTPUT_DIR) + "/frame-runner-loop.png"};
    ::testing::internal::CaptureStdout();
    runner::drive_offscreen(scene.runner(), scene.app(), 100);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(scene.runner().closed());
    EXPECT_EQ(scene.app().frames, 14u) << "capture asked at 12, written at 13, close taken at 14";
  }
  {
    Scene scene(SceneOptions{.size = {800, 600}});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    runner::drive_offscreen(scene.runner(), scene.app(), 2);  // the fake tray makes its icon
    ASSERT_TRUE(scene.app().tray.has_value());
    scene.ctx().send(VC::Close);
    scene.runner().frame([](Context&) {});  // the close the app asked for, applied
    runner::drive_offscreen(scene.runner(), scene.app(), 3);
    EXPECT_FALSE(scene.runner().closed());
    EXPECT_FALSE(scene.runner().window().visible);
  }
}

TEST(ShellRunner, ShowMainWindowRestoresAMinimisedWindowAndFocusesIt) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  scene.window().minimized = true;
  scene.window().visible = false;
  scene.frame(&Scene::ui);
  runner::WindowLink link(scene.ctx());
  link.show_main_window();
  scene.frame([](App&, Region&) {});
  const auto commands = scene.window_commands();
  EXPECT_EQ(commands, (std::vector<VC>{VC::Show, VC::Restore, VC::Focus}));
  EXPECT_TRUE(scene.window().visible);
  EXPECT_FALSE(scene.window().minimized);
  link.detach();
  link.show_main_window();
  link.repaint();
  EXPECT_TRUE(scene.ctx().take_commands().empty());
}

}  // namespace
}  // namespace tarnwell::gui::testing
