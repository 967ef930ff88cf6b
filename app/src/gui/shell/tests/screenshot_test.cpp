// The screenshot step: when the capture is asked for, what is written, the messages, and
// the exit statuses of a failed write and of a capture that never comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "gui/screens/tests/scene.h"
#include "tarnwell/gui/frame.h"
#include "tarnwell/gui/runtime/png.h"

namespace tarnwell::gui::testing {
namespace {

using VC = ViewportCommand;

// Creates the folder first, since the tests may run before anything else has made it. An existing
// folder is no error.
std::string out_path(const std::string& name) {
  std::filesystem::create_directories(TW_GUI_OUTPUT_DIR);
  return std::string(TW_GUI_OUTPUT_DIR) + "/" + name;
}

// What a stream received.
std::string text_of(std::FILE* f) {
  // The stream was written to and is now read: C requires a flush or a reposition between the two,
  // and the rewind makes the read start at the first byte.
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
  return s;
}

// The frame number at which the capture was asked for, within the frames given.
int capture_frame(Scene& scene, int frames) {
  // Counts from 1 within this call, not from the app's first frame, so a second call on the same
  // scene starts again at 1. Each frame's commands are taken as they come, and -1 means that no
  // capture was asked for.
  for (int i = 1; i <= frames; ++i) {
    scene.frame(&Scene::ui);
    const auto commands = scene.window_commands();
    if (std::find(commands.begin(), commands.end(), VC::Screenshot) != commands.end()) return i;
  }
  return -1;
}

// Follows a whole capture through the frame loop: asked for in frame 12, written in the next one,
// window closed in the one after.
TEST(ShellScreenshot, FixtureModeCapturesAtFrameTwelveWritesThePngAndCloses) {
  Scene scene(SceneOptions{.size = {420, 760}});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  const std::string path = out_path("frame-shot-fixture.png");
  // A file left by an earlier run would let the read below succeed even if nothing was written.
  std::filesystem::remove(path);
  scene.app().screenshot = ScreenshotOptions{.output = path};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(capture_frame(scene, 20), 12);
  scene.frame(&Scene::ui);  // the capture arrives: written, then the window closes
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "saved " + path + "\n");
  auto png = runtime::read_png(path);
  ASSERT_TRUE(png) << png.error().report();
  EXPECT_EQ(png->width, 420);
  EXPECT_EQ(png->height, 760);
  // The close asked for in the previous frame takes effect in this one.
  scene.frame(&Scene::ui);
  EXPECT_TRUE(scene.runner().closed());
  // A successful capture ends through the window's close, so no exit status is recorded.
  EXPECT_TRUE(scene.world.exits.empty());
}

// Live mode has two conditions, the frame count and the end of the sign-in. The first scene meets
// the second from the start, and the busy one reaches the frame count while still signing in.
TEST(ShellScreenshot, LiveModeWaitsForFrameThirtyAndTheSignInToEnd) {
  Scene scene(SceneOptions{.fixtures = false});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  scene.app().screenshot = ScreenshotOptions{.output = out_path("frame-shot-live.png"), .live = true};
  EXPECT_EQ(capture_frame(scene, 40), 30);

  Scene busy(SceneOptions{.fixtures = false});
  ASSERT_TRUE(busy.error().empty()) << busy.error();
  busy.app().screenshot = ScreenshotOptions{.output = out_path("frame-shot-live-busy.png"), .live = true};
  busy.app().signin_busy = true;
  // 35 frames go past the 30 needed, so the sign-in alone is holding the capture back.
  EXPECT_EQ(capture_frame(busy, 35), -1);
  busy.app().signin_busy = false;
  EXPECT_EQ(capture_frame(busy, 5), 1) << "asked for on the first frame after the sign-in ended";
  ::testing::internal::CaptureStdout();
  // Lets the pending capture arrive, with its output caught so that it stays out of the test log.
  busy.frame(&Scene::ui);
  (void)::testing::internal::GetCapturedStdout();
}

// Calls screenshot_step directly with temporary streams, so messages can be read back and the
// frame counter set near a limit instead of drawing hundreds of frames.
struct ShellScreenshotStep : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    out = std::tmpfile();
    err = std::tmpfile();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an assertion in SetUp failed, and the streams are then
    // still null.
    if (out) std::fclose(out);
    if (err) std::fclose(err);
  }
  Scene scene;
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
};

// The delivered image has its colours multiplied by alpha, and the file must hold them divided
// again: 128 x 255 / 128 = 255, and 64 x 255 / 128 = 127.5, rounded to 128. The second pixel has
// alpha 0 and stays zero, as there is nothing to divide by.
TEST_F(ShellScreenshotStep, ThePngHoldsStraightAlpha) {
  const std::string path = out_path("frame-shot-straight.png");
  scene.app().screenshot = ScreenshotOptions{.output = path};
  // Frame 20 is past the capture frame and far below the time limit, and the flag says that the
  // capture was already asked for, so the step goes on to the delivered image.
  scene.app().frames = 20;
  scene.app().screenshot_taken = true;
  scene.ctx().deliver_screenshot(Image{2, 1, {128, 64, 0, 128, 0, 0, 0, 0}});
  frame::screenshot_step(scene.app(), scene.ctx(), out, err);
  EXPECT_EQ(text_of(out), "saved " + path + "\n");
  auto png = runtime::read_png(path);
  ASSERT_TRUE(png) << png.error().report();
  EXPECT_EQ(png->rgba, (std::vector<std::uint8_t>{255, 128, 0, 128, 0, 0, 0, 0}));
  const auto commands = scene.ctx().take_commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), VC::Close), commands.end());
}

TEST_F(ShellScreenshotStep, AFailedWriteSaysWhyAndExitsOne) {
  scene.app().screenshot = ScreenshotOptions{.output = "/nonexistent-folder/shot.png"};
  scene.app().frames = 20;
  scene.app().screenshot_taken = true;
  scene.ctx().deliver_screenshot(Image{1, 1, {0, 0, 0, 255}});
  frame::screenshot_step(scene.app(), scene.ctx(), out, err);
  const std::string e = text_of(err);
  // Matches the start of the message alone, because the reason that follows comes from the failed
  // write.
  EXPECT_EQ(e.rfind("screenshot save failed: write /nonexistent-folder/shot.png", 0), 0u) << e;
  EXPECT_EQ(e.back(), '\n');
  EXPECT_EQ(text_of(out), "");
  // The fake world records the exit status instead of ending the process, so the checks can go on
  // after it.
  EXPECT_EQ(scene.world.exits, std::vector<int>{1});
}

TEST_F(ShellScreenshotStep, MoreThanFourHundredFramesTimeOutWithTwo) {
  scene.app().screenshot = ScreenshotOptions{.output = out_path("frame-shot-never.png")};
  scene.app().screenshot_taken = true;  // asked for, never delivered
  // The step counts the frame itself before testing the limit: 399 becomes 400, which is still
  // allowed, and the second call makes it 401.
  scene.app().frames = 399;
  frame::screenshot_step(scene.app(), scene.ctx(), out, err);  // frame 400
  EXPECT_TRUE(scene.world.exits.empty());
  frame::screenshot_step(scene.app(), scene.ctx(), out, err);  // frame 401
  EXPECT_EQ(text_of(err), "screenshot timed out\n");
  EXPECT_EQ(scene.world.exits, std::vector<int>{2});
}

// The step from 400 to 401 finds both a waiting image and an expired limit. The image is saved,
// yet the status is 2, so a caller cannot take status 2 to mean that there is no file.
TEST_F(ShellScreenshotStep, ACaptureArrivingAfterFrameFourHundredIsWrittenAndStillTimesOut) {
  const std::string path = out_path("frame-shot-late.png");
  scene.app().screenshot = ScreenshotOptions{.output = path};
  scene.app().screenshot_taken = true;
  scene.app().frames = 400;
  scene.ctx().deliver_screenshot(Image{1, 1, {0, 0, 0, 255}});
  frame::screenshot_step(scene.app(), scene.ctx(), out, err);
  EXPECT_EQ(text_of(out), "saved " + path + "\n");
  EXPECT_EQ(text_of(err), "screenshot timed out\n");
  EXPECT_EQ(scene.world.exits, std::vector<int>{2});
}

}  // namespace
}  // namespace tarnwell::gui::testing
