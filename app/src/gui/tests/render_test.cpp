#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <atomic>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "golden.h"
#include "scene.h"
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/runtime/png.h"
#include "tarnwell/gui/runtime/window.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui {
namespace {

using testing::matches_golden;

// Mesa's EGL leaks a few bytes when SDL opens and unloads it for a window; the leak
// checker is told to ignore what is allocated while a window runs. Our own frame code is
// checked by the off-screen tests.
tw::Status run_window_quietly(const runtime::WindowOptions& o, const std::function<void(Context&)>& setup,
                              const runtime::DrawFn& draw) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
  auto st = runtime::run_window(o, setup, draw);
  __lsan_enable();
  return st;
#else
  return runtime::run_window(o, setup, draw);
#endif
}

// Without a display, SDL's off-screen video driver stands in for the desktop (Windows
// always has one).
void use_offscreen_video_without_display() {
#if !defined(_WIN32)
  if (!runtime::display_available()) setenv("SDL_VIDEODRIVER", "offscreen", 1);
#endif
}

std::unique_ptr<runtime::OffscreenRunner> runner(ImVec2 size, float ppp = 1.0f) {
  auto r = runtime::OffscreenRunner::create(size, ppp);
  EXPECT_TRUE(r) << r.error().report();
  if (!r) return nullptr;
  install_theme((*r)->ctx());
  return std::move(*r);
}

class GuiSpecimen : public ::testing::TestWithParam<bool> {};

TEST_P(GuiSpecimen, OffScreenFrameMatchesTheGolden) {
  DARK_THEME = GetParam();
  auto r = runner({specimen::width, specimen::height});
  ASSERT_TRUE(r);
  r->frame([](Context& ctx) { specimen::draw(ctx, palette()); });
  EXPECT_TRUE(matches_golden(GetParam() ? "type-sheet-dark" : "type-sheet-light", r->capture()));
  DARK_THEME = false;
}

INSTANTIATE_TEST_SUITE_P(Gui, GuiSpecimen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

// The same scene through the SDL2 window and its OpenGL 3 context. Without a display,
// SDL's off-screen video driver stands in for the desktop.
TEST(GuiWindow, ShowsTheSameSceneAsTheOffScreenRenderer) {
  use_offscreen_video_without_display();
  std::optional<Image> shot;
  runtime::WindowOptions opts;
  opts.width = static_cast<int>(specimen::width);
  opts.height = static_cast<int>(specimen::height);
  opts.resizable = false;
  opts.max_frames = 10;  // a stuck capture fails instead of hanging
  unsigned frame = 0;
  auto st = run_window_quietly(
      opts, [](Context& ctx) { install_theme(ctx); },
      [&](Context& ctx) {
        specimen::draw(ctx, palette());
        if (++frame == 1) ctx.send(ViewportCommand::Screenshot);
        if (auto s = ctx.take_screenshot()) {
          shot = std::move(s);
          ctx.send(ViewportCommand::Close);
        }
      });
  ASSERT_TRUE(st) << st.error().report();
  ASSERT_TRUE(shot.has_value());
  if (shot->width != static_cast<int>(specimen::width)) GTEST_SKIP() << "window on a scaled desktop";
  EXPECT_TRUE(matches_golden("type-sheet-light", std::move(*shot)));
  EXPECT_LE(frame, 3u);
}

TEST(GuiWindow, CloseRequestedByTheAppEndsTheLoop) {
  use_offscreen_video_without_display();
  runtime::WindowOptions opts;
  opts.width = 200;
  opts.height = 120;
  opts.frameless = true;
  opts.min_width = 100;
  opts.min_height = 100;
  opts.max_frames = 50;
  unsigned frames = 0;
  auto st = run_window_quietly(opts, [](Context&) {}, [&](Context& ctx) {
    EXPECT_EQ(ctx.screen_size(), ImVec2(200, 120));
    if (++frames == 2) ctx.send(ViewportCommand::Close);
  });
  ASSERT_TRUE(st) << st.error().report();
  // The close is offered to the next frame first, which could cancel it.
  EXPECT_EQ(frames, 3u);
}

TEST(GuiWindow, ASizeLargerThanTheDesktopIsFitToItButNotBelowTheMinimum) {
  use_offscreen_video_without_display();
  runtime::WindowOptions opts;
  opts.width = 30000;
  opts.height = 50;
  opts.min_width = 400;
  opts.min_height = 600;
  opts.fit_work_area = true;
  opts.max_frames = 1;
  ImVec2 size, work;
  auto st = run_window_quietly(opts, [](Context&) {}, [&](Context& ctx) {
    size = ctx.screen_size();
    work = ctx.window_facts().work_area.value_or(ImVec2(0, 0));
  });
  ASSERT_TRUE(st) << st.error().report();
  ASSERT_GT(work.x, 0) << "the window system reports its work area";
  EXPECT_EQ(size.x, std::max(work.x, 400.0f));
  EXPECT_GE(size.y, 600);
}

TEST(GuiWindow, AFrameThatCancelsTheCloseKeepsTheWindow) {
  use_offscreen_video_without_display();
  runtime::WindowOptions opts;
  opts.width = 200;
  opts.height = 120;
  opts.max_frames = 8;
  unsigned frames = 0, offered = 0;
  auto st = run_window_quietly(opts, [](Context&) {}, [&](Context& ctx) {
    ++frames;
    if (ctx.close_requested()) {
      ++offered;
      ctx.send(ViewportCommand::CancelClose);
    }
    if (frames == 2) ctx.send(ViewportCommand::Close);
    ctx.request_repaint();
  });
  ASSERT_TRUE(st) << st.error().report();
  EXPECT_EQ(offered, 1u);
  EXPECT_EQ(frames, 8u) << "the loop ran on to its frame limit";
}

// A premultiplied colour becomes straight for ImGui's blending and comes back out of the
// framebuffer premultiplied again; the window's corners stay transparent.
TEST(GuiOffscreen, ColoursRoundTripPremultipliedAndCornersStayTransparent) {
  auto r = runner({100, 80});
  ASSERT_TRUE(r);
  r->frame([](Context& ctx) {
    Painter p(ctx, ctx.content_layer(), Rect{{0, 0}, {100, 80}});
    p.rect_filled(Rect{{0, 0}, {100, 40}}, 14, Color32::premultiplied(64, 32, 0, 128), ImDrawFlags_RoundCornersTop);
    p.rect_filled(Rect{{0, 40}, {100, 80}}, 0, Color32::hex_alpha(0x5B3FE4, 89));
  });
  const auto img = r->capture();
  ASSERT_EQ(img.width, 100);
  ASSERT_EQ(img.height, 80);
  const std::uint8_t* corner = img.pixel(0, 0);
  EXPECT_EQ(corner[3], 0);
  EXPECT_EQ(corner[0], 0);
  const std::uint8_t* mid = img.pixel(50, 20);
  EXPECT_NEAR(mid[0], 64, 1);
  EXPECT_NEAR(mid[1], 32, 1);
  EXPECT_NEAR(mid[2], 0, 1);
  EXPECT_NEAR(mid[3], 128, 1);
  const Color32 glow = Color32::hex_alpha(0x5B3FE4, 89);
  const std::uint8_t* low = img.pixel(50, 60);
  EXPECT_NEAR(low[0], glow.r, 1);
  EXPECT_NEAR(low[1], glow.g, 1);
  EXPECT_NEAR(low[2], glow.b, 1);
  EXPECT_NEAR(low[3], glow.a, 1);
}

TEST(GuiOffscreen, ClearColourFillsWhatIsNotPainted) {
  auto r = runner({8, 8});
  ASSERT_TRUE(r);
  r->ctx().set_clear_color(Color32::hex_alpha(0x5B3FE4, 89));
  r->frame([](Context&) {});
  const auto img = r->capture();
  const std::uint8_t* px = img.pixel(4, 4);
  const Color32 want = Color32::hex_alpha(0x5B3FE4, 89);
  EXPECT_NEAR(px[0], want.r, 1);
  EXPECT_NEAR(px[2], want.b, 1);
  EXPECT_EQ(px[3], want.a);
}

TEST(GuiOffscreen, ScreenshotCommandDeliversTheFrame) {
  auto r = runner({64, 32}, 2.0f);
  ASSERT_TRUE(r);
  r->frame([](Context& ctx) {
    Painter(ctx, ctx.content_layer(), Rect{{0, 0}, {64, 32}}).rect_filled(Rect{{0, 0}, {64, 32}}, 0, Color32::hex(0x10B981));
    ctx.send(ViewportCommand::Screenshot);
  });
  auto shot = r->ctx().take_screenshot();
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(shot->width, 128);  // physical pixels
  EXPECT_EQ(shot->height, 64);
  EXPECT_EQ(shot->pixel(127, 63)[1], 0xB9);
  EXPECT_FALSE(r->ctx().take_screenshot().has_value());
}

TEST(GuiPng, UnpremultiplyFollowsTheScreenshotRule) {
  struct Case {
    std::array<std::uint8_t, 4> in, want;
  };
  const Case cases[] = {
      {{128, 64, 0, 128}, {255, 128, 0, 128}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
      {{9, 9, 9, 0}, {9, 9, 9, 0}},  // alpha 0 is left alone
      {{10, 20, 30, 255}, {10, 20, 30, 255}},
      {{41, 41, 41, 41}, {255, 255, 255, 41}},
      {{1, 1, 4, 20}, {13, 13, 51, 20}},
      {{200, 3, 1, 100}, {255, 8, 3, 100}},  // above alpha: clamped
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 4> px = c.in;
    runtime::unpremultiply(px);
    EXPECT_EQ(px, c.want) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]);
  }
}

TEST(GuiPng, WritesAndReadsBackAndReportsABadPath) {
  const std::string dir = std::string(TW_GUI_OUTPUT_DIR);
  std::filesystem::create_directories(dir);
  Image img{3, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  const std::string path = dir + "/roundtrip.png";
  ASSERT_TRUE(runtime::write_png(path, img));
  auto back = runtime::read_png(path);
  ASSERT_TRUE(back) << back.error().report();
  EXPECT_EQ(back->rgba, img.rgba);

  auto bad = runtime::write_png("/nonexistent-dir/x.png", img);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().report().find("/nonexistent-dir/x.png"), std::string::npos);
  EXPECT_FALSE(runtime::write_png(path, Image{2, 2, {1, 2, 3}}));
}

}  // namespace
}  // namespace tarnwell::gui

namespace tarnwell::gui {
namespace {

// A repaint asked for from another thread wakes a window that waits for events.
TEST(GuiWindow, RepaintFromAnotherThreadWakesTheLoop) {
  use_offscreen_video_without_display();
  runtime::WindowOptions opts;
  opts.width = 120;
  opts.height = 80;
  std::atomic<bool> poked{false};
  bool saw_poke = false;
  unsigned frames_before_poke = 0;
  std::thread poker;
  auto st = run_window_quietly(opts, [](Context&) {}, [&](Context& ctx) {
    if (!poker.joinable() && !saw_poke) {
      // By the time this fires the loop has settled and sleeps until woken; only this
      // request can end the wait.
      poker = std::thread([&ctx, &poked] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        poked = true;
        ctx.request_repaint();
      });
    }
    if (!poked) ++frames_before_poke;
    if (poked && !saw_poke) {
      saw_poke = true;
      poker.join();  // the context outlives the other thread's last use of it
      ctx.send(ViewportCommand::Close);
    }
  });
  if (poker.joinable()) poker.join();
  ASSERT_TRUE(st) << st.error().report();
  EXPECT_TRUE(saw_poke);
  EXPECT_LT(frames_before_poke, 10u);  // idle while waiting, no busy frames
}

}  // namespace
}  // namespace tarnwell::gui

namespace tarnwell::gui {
namespace {

// Two renderers in one process share EGL's display; ending one leaves the other working.
TEST(GuiOffscreen, SecondTargetSurvivesTheFirstOnesEnd) {
  auto a = runner({32, 32});
  auto b = runner({32, 32});
  ASSERT_TRUE(a && b);
  a.reset();
  b->frame([](Context& ctx) {
    Painter(ctx, ctx.content_layer(), Rect{{0, 0}, {32, 32}}).rect_filled(Rect{{0, 0}, {32, 32}}, 0, Color32::hex(0xEF4444));
  });
  const Image img = b->capture();
  EXPECT_EQ(img.pixel(16, 16)[0], 0xEF);
  EXPECT_EQ(img.pixel(16, 16)[3], 255);
}

}  // namespace
}  // namespace tarnwell::gui
