// Saving the window size: every 2 s at most, clamped to what can be opened again, never
// while maximised, minimised or hidden, never in screenshot mode.
#include <gtest/gtest.h>

#include "gui/model/tests/harness.h"
#include "gui/screens/tests/scene.h"
#include "tarnwell/gui/frame.h"

namespace tarnwell::gui::testing {
namespace {

using namespace std::chrono_literals;
using Size = std::pair<float, float>;

// The work area caps the size first and the minimum of 400 x 600 is applied after it. Results are
// whole numbers: 700.6 becomes 701, but 1919.6 under a cap of 1919.5 becomes 1919, since 1920
// would be larger than the work area.
TEST(ShellWindowSize, ClampedToTheMinimumAndTheWorkArea) {
  struct Case {
    float w, h;
    // Empty when the work area is unknown. The minimum then still applies, but there is no upper
    // limit.
    std::optional<ImVec2> work;
    Size want;
  };
  const Case cases[] = {
      {1000.4f, 700.6f, std::nullopt, {1000, 701}},
      {300, 500, std::nullopt, {400, 600}},
      {2000, 1500, ImVec2{1920, 1040}, {1920, 1040}},
      {1200, 500, ImVec2{1920, 1040}, {1200, 600}},
      {900, 900, ImVec2{350, 500}, {400, 600}},  // the minimum wins over a tiny work area
      {1919.6f, 800, ImVec2{1919.5f, 1040}, {1919, 800}},
  };
  for (const auto& c : cases) EXPECT_EQ(frame::clamp_window_size(c.w, c.h, c.work), c.want) << c.w << "x" << c.h;
}

// The fake clock is moved by hand, so both sides of the two-second limit can be tested exactly.
// The period first counts from the app's start, then from the last save.
TEST(ShellWindowSize, SavedAtMostEveryTwoSecondsAndOnlyWhenChanged) {
  FakeWorld w;
  auto app = signed_in_app(w);
  const Rect window{{0, 0}, {1000, 700}};
  WindowFacts facts;
  w.clock += 2s;  // exactly two seconds: not yet
  frame::save_window_size(*app, window, facts);
  EXPECT_TRUE(w.saves.empty());
  // One millisecond more passes the limit, which shows that the elapsed time must exceed two
  // seconds, not just reach them.
  w.clock += 1ms;
  frame::save_window_size(*app, window, facts);
  ASSERT_EQ(w.saves.size(), 1u);
  EXPECT_EQ(w.saves[0].window, std::optional(Size{1000, 700}));
  // The config in memory changes together with the saved one. Later calls can compare against it
  // to see whether the size is new.
  EXPECT_EQ(app->config.window, std::optional(Size{1000, 700}));

  // A new size within the period waits for the next one.
  const Rect bigger{{0, 0}, {1100, 720}};
  w.clock += 1s;
  frame::save_window_size(*app, bigger, facts);
  EXPECT_EQ(w.saves.size(), 1u);
  // 1 s + 1.1 s = 2.1 s since the last save. The size refused before is written now, so a resize
  // within the period is delayed, not lost.
  w.clock += 1100ms;
  frame::save_window_size(*app, bigger, facts);
  ASSERT_EQ(w.saves.size(), 2u);
  EXPECT_EQ(w.saves[1].window, std::optional(Size{1100, 720}));

  // Unchanged: nothing written.
  w.clock += 3s;
  // The period has passed again, so the unchanged size is what prevents this write.
  frame::save_window_size(*app, bigger, facts);
  EXPECT_EQ(w.saves.size(), 2u);
}

TEST(ShellWindowSize, NotWhileMaximisedMinimisedOrHidden) {
  WindowFacts maximised, minimised, hidden;
  maximised.maximized = true;
  minimised.minimized = true;
  hidden.visible = false;
  // Each state gets its own world and app, so a save in one cannot count for another.
  for (const WindowFacts& facts : {maximised, minimised, hidden}) {
    FakeWorld w;
    auto app = signed_in_app(w);
    app->config.window = Size{960, 600};
    // Past the period and with a size unlike the stored one, so the window's state is the one
    // thing left to stop the save.
    w.clock += 3s;
    frame::save_window_size(*app, Rect{{0, 0}, {1920, 1040}}, facts);
    EXPECT_TRUE(w.saves.empty());
    EXPECT_EQ(app->config.window, std::optional(Size{960, 600})) << "the last normal size stays";
  }
}

TEST(ShellWindowSize, TheFrameSavesItsSizeButNeverInScreenshotMode) {
  {
    Scene scene(SceneOptions{.size = {1000, 700}});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    // Without this the frame would fall within the first two seconds and save nothing.
    scene.world.clock += 3s;
    scene.frame(&Scene::ui);
    ASSERT_EQ(scene.world.saves.size(), 1u);
    EXPECT_EQ(scene.world.saves[0].window, std::optional(Size{1000, 700}));
  }
  {
    Scene scene(SceneOptions{.size = {1000, 700}});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    scene.app().screenshot = ScreenshotOptions{.output = std::string(TW_GUI_OUTPUT_DIR) + "/frame-size-unused.png"};
    // Five frames 3 s apart give the period five chances to save. They also end before frame 12,
    // so no capture is asked for.
    for (int i = 0; i < 5; ++i) {
      scene.world.clock += 3s;
      scene.frame(&Scene::ui);
    }
    EXPECT_TRUE(scene.world.saves.empty());
    // The config in memory must stay unset too, or a later save of other settings would carry the
    // screenshot's size along.
    EXPECT_FALSE(scene.app().config.window.has_value());
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
