#include <gtest/gtest.h>

#include <cmath>

#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/toasts.h"

namespace tarnwell::gui {
namespace {

using namespace std::chrono_literals;

const ToastClock::time_point t0{std::chrono::seconds(1000)};  // a fake clock

TEST(GuiToasts, ExpireAtThreeAndAHalfSecondsExactly) {
  ToastList list;
  list.push_back(Toast{"Connected", t0});
  expire_toasts(list, t0 + 3490ms);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NEAR(toast_opacity(toast_age(list.front(), t0 + 3490ms)), 0.025f, 1e-3f);
  expire_toasts(list, t0 + 3499999999ns);
  EXPECT_EQ(list.size(), 1u);
  expire_toasts(list, t0 + 3500ms);
  EXPECT_TRUE(list.empty());
  // A toast created in the future (the clock went back) stays and counts as new.
  list.push_back(Toast{"Later", t0 + 10s});
  expire_toasts(list, t0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(toast_age(list.front(), t0), 0.0f);
}

TEST(GuiToasts, ExpiryKeepsTheOthersInOrder) {
  ToastList list;
  for (int i = 1; i < 4; ++i) list.push_back(Toast{std::to_string(i), t0 + i * 1s});
  expire_toasts(list, t0 + 1s + 3500ms);  // "1" is 3.5 s old, the others younger
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].text, "2");
  EXPECT_EQ(list[1].text, "3");
}

TEST(GuiToasts, OpacityFadesInAndOut) {
  const std::pair<float, float> cases[] = {{0, 0}, {0.075f, 0.5f}, {0.15f, 1}, {2, 1}, {3.1f, 1}, {3.3f, 0.5f}, {3.5f, 0}, {4, 0}};
  for (auto [age, alpha] : cases) EXPECT_NEAR(toast_opacity(age), alpha, 1e-4f) << age;
}

class GuiToastDrawing : public ::testing::Test {
 protected:
  std::vector<ToastPlacement> draw(ImVec2 size, const ToastList& list, float tab_bar, ToastClock::time_point now) {
    auto r = runtime::OffscreenRunner::create(size);
    EXPECT_TRUE(r) << r.error().report();
    runner_ = std::move(*r);
    install_theme(runner_->ctx());
    std::vector<ToastPlacement> out;
    for (int i = 0; i < 2; ++i)  // the second frame has the glyphs
      runner_->frame([&](Context& ctx) { out = draw_toasts(ctx, list, Rect{{0, 0}, size}, tab_bar, now); });
    return out;
  }
  std::unique_ptr<runtime::OffscreenRunner> runner_;
};

TEST_F(GuiToastDrawing, NewestLowestOlderEightAboveAndRaisedAboveTheTabBar) {
  ToastList list;
  for (int i = 0; i < 3; ++i) list.push_back(Toast{"Toast " + std::to_string(i), t0 + i * 100ms});
  const auto now = t0 + 1s;
  for (float tab : {0.0f, toast_tab_bar_height}) {
    SCOPED_TRACE(tab);
    const auto placed = draw({960, 600}, list, tab, now);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].pill.max.y, 600 - tab - 20);  // 20 above the window, 88 with the tab bar
    EXPECT_EQ(placed[1].pill.max.y, placed[0].pill.min.y - 8);
    EXPECT_EQ(placed[2].pill.max.y, placed[1].pill.min.y - 8);
    EXPECT_EQ(placed[0].pill.center().x, 480);
    EXPECT_EQ(placed[0].pill.height(), placed[1].pill.height());
    EXPECT_EQ(placed[0].opacity, 1.0f);
  }
  // Drawn on the top layer: the pill's colour is #141427 at 96 % in the window's middle bottom.
  const auto placed = draw({960, 600}, list, toast_tab_bar_height, now);
  const Image img = runner_->capture();
  const std::uint8_t* px = img.pixel(static_cast<int>(placed[0].pill.min.x) + 8, static_cast<int>(placed[0].pill.center().y));
  EXPECT_NEAR(px[0], 19, 2);
  EXPECT_NEAR(px[2], 37, 2);
  EXPECT_NEAR(px[3], 245, 2);
}

TEST_F(GuiToastDrawing, LieAboveTheForegroundLayer) {
  auto r = runtime::OffscreenRunner::create({400, 300});
  ASSERT_TRUE(r);
  install_theme((*r)->ctx());
  ToastList list;
  list.push_back(Toast{"Link copied", t0});
  std::vector<ToastPlacement> placed;
  for (int i = 0; i < 2; ++i)
    (*r)->frame([&](Context& ctx) {
      // A dialog's layer, painted before the toasts in the frame as the window frame does.
      Painter(ctx, ctx.foreground_layer(), Rect{{0, 0}, {400, 300}}).rect_filled(Rect{{0, 0}, {400, 300}}, 0, Color32::hex(0xFF0000));
      placed = draw_toasts(ctx, list, Rect{{0, 0}, {400, 300}}, 0, t0 + 1s);
    });
  ASSERT_EQ(placed.size(), 1u);
  const Image img = (*r)->capture();
  const std::uint8_t* px = img.pixel(static_cast<int>(placed[0].pill.min.x) + 8, static_cast<int>(placed[0].pill.center().y));
  EXPECT_LT(px[0], 40);  // the pill, not the red layer under it
}

TEST_F(GuiToastDrawing, LongTextWrapsAt460OrTheWindowLessEighty) {
  ToastList list;
  list.push_back(Toast{std::string(400, 'w'), t0});
  std::string words;
  for (int i = 0; i < 60; ++i) words += "wrap ";
  list.back().text = words;
  auto wide = draw({1120, 760}, list, 0, t0 + 1s);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_LE(wide[0].pill.width(), 460 + 32);
  EXPECT_GT(wide[0].pill.width(), 400 + 32);
  EXPECT_GT(wide[0].pill.height(), 40);  // several rows
  auto narrow = draw({400, 600}, list, 0, t0 + 1s);
  EXPECT_LE(narrow[0].pill.width(), 320 + 32);
  EXPECT_GT(narrow[0].pill.width(), 280 + 32);
}

TEST_F(GuiToastDrawing, FramesAreAskedForOnlyWhileToastsExist) {
  ToastList list;
  draw({400, 300}, list, 0, t0);
  Context& ctx = runner_->ctx();
  auto one_frame = [&] {
    (void)ctx.take_repaint_delay();
    runner_->frame([&](Context& c) { draw_toasts(c, list, Rect{{0, 0}, {400, 300}}, 0, t0 + 1s); });
    return ctx.take_repaint_delay();
  };
  for (int i = 0; i < 3; ++i) one_frame();  // fonts and glyphs settle
  EXPECT_TRUE(std::isinf(one_frame()));
  list.push_back(Toast{"Copied", t0});
  EXPECT_LE(one_frame(), 0.05);
}

}  // namespace
}  // namespace tarnwell::gui
