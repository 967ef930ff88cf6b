/*
 * Checks the power button in two ways: by the numbers of its pulsing halo and by what it draws off
 * screen. The halo test calls the pulse function directly and compares radius, width and colour
 * with hand-worked values. The fixture's tests draw one button per frame at a chosen phase, hover
 * state and clock time, then compare the captured vertices and whether another frame was asked
 * for. The last test renders pixels instead and compares them with a stored picture.
 */
#include "tarnwell/gui/components/power_button.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "golden.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui {
namespace {

using components::power_button;
using testing::matches_golden;

TEST(GuiPowerButton, HalosPulseAndTrailByHalfASecond) {
  // With these channels the 80 % step gives whole numbers, for example 250 x 0.8 = 200, so the
  // first colour check needs no rounding.
  const Color32 c = Color32::premultiplied(100, 50, 200, 250);
  // At t = 0 halo A starts its cycle: 0.95 of its radius and 80 % of its colour.
  const auto a = components::pulse_halo(0.0f, 100, c);
  EXPECT_FLOAT_EQ(a.radius, 95);
  EXPECT_FLOAT_EQ(a.width, 1.9f);
  EXPECT_EQ(a.color, Color32::premultiplied(80, 40, 160, 200));
  // Halo B at t = 0 runs from -0.5, made 1.7: late in its cycle.
  const float phase = 1.7f / 2.2f, e = 1 - (1 - phase) * (1 - phase);
  // The phase is about 0.773 and e about 0.948, so the radius is near 227.9 and k near 0.041. The
  // colour is then (4, 2, 8, 10), each channel scaled and rounded separately.
  const auto b = components::pulse_halo(0.0f - 0.5f, 200, c);
  EXPECT_NEAR(b.radius, 200 * (0.95f + 0.2f * e), 1e-3);
  EXPECT_NEAR(b.width, 2 * (0.95f + 0.2f * e), 1e-5);
  const float k = 0.8f * (1 - e);
  EXPECT_EQ(b.color, Color32::premultiplied(static_cast<std::uint8_t>(std::lround(100 * k)),
                                            static_cast<std::uint8_t>(std::lround(50 * k)),
                                            static_cast<std::uint8_t>(std::lround(200 * k)),
                                            static_cast<std::uint8_t>(std::lround(250 * k))));
  // One cycle is 2.2 s; near its end the halo is almost 1.15 times as large and gone.
  EXPECT_NEAR(components::pulse_halo(2.2f + 0.3f, 100, c).radius, components::pulse_halo(0.3f, 100, c).radius, 1e-3);
  // At 2.19 the remaining share of the cycle is about 0.0045. Its square leaves an alpha near
  // 0.004, which rounds to 0.
  const auto late = components::pulse_halo(2.19f, 100, c);
  EXPECT_NEAR(late.radius, 115, 0.1);
  EXPECT_EQ(late.color.a, 0);
}

class GuiPowerButtonFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the tests use runner_ without a
    // null check.
    auto r = runtime::OffscreenRunner::create({900, 600});
    ASSERT_TRUE(r) << r.error().report();
    runner_ = std::move(*r);
    install_theme(runner_->ctx());
  }
  struct Drawn {
    std::vector<ImDrawVert> vertices;
    bool repaint = false;
  };
  // Returns only the button's own output: the pending repaint delay is taken and dropped before
  // the button is drawn, and vertices already in the layer's list are skipped.
  Drawn draw(std::uint8_t phase, bool hovered, double time) {
    Drawn d;
    runner_->frame([&](Context& ctx) {
      Region region(ctx, Rect{{0, 0}, {900, 600}}, ctx.content_layer());
      (void)ctx.take_repaint_delay();
      ImDrawList& list = *region.painter().draw_list();
      const int before = list.VtxBuffer.Size;
      power_button(region, Rect{{356, 206}, {544, 394}}, phase, hovered);
      for (int i = before; i < list.VtxBuffer.Size; ++i) d.vertices.push_back(list.VtxBuffer[i]);
      // A delay of exactly 0 means the next frame is wanted at once; a later repaint would not
      // count.
      d.repaint = ctx.take_repaint_delay() == 0.0;
    }, time);
    return d;
  }
  static bool same(const Drawn& a, const Drawn& b) {
    // Equal sizes are settled first because the loop indexes both lists by the length of a.
    if (a.vertices.size() != b.vertices.size()) return false;
    for (std::size_t i = 0; i < a.vertices.size(); ++i)
      if (a.vertices[i].pos.x != b.vertices[i].pos.x || a.vertices[i].pos.y != b.vertices[i].pos.y ||
          a.vertices[i].col != b.vertices[i].col)
        return false;
    return true;
  }
  std::unique_ptr<runtime::OffscreenRunner> runner_;
};

TEST_F(GuiPowerButtonFrames, HoverChangesOnlyTheDisconnectedFill) {
  // Both draws share one clock time, so animation cannot cause the difference.
  EXPECT_FALSE(same(draw(0, false, 1.0), draw(0, true, 1.0)));
  EXPECT_TRUE(same(draw(1, false, 1.0), draw(1, true, 1.0)));
  EXPECT_TRUE(same(draw(2, false, 1.0), draw(2, true, 1.0)));
}

TEST_F(GuiPowerButtonFrames, AnyOtherPhaseDrawsTheConnectedLook) {
  const auto connected = draw(2, false, 0.7);
  EXPECT_TRUE(same(connected, draw(3, false, 0.7)));
  // Hover is switched on here too, so this also shows that it does not affect the fallback look.
  EXPECT_TRUE(same(connected, draw(255, true, 0.7)));
  EXPECT_FALSE(same(connected, draw(1, false, 0.7)));
}

TEST_F(GuiPowerButtonFrames, OnlyTheMovingPhasesAskForFrames) {
  EXPECT_FALSE(draw(0, false, 0.5).repaint);
  EXPECT_FALSE(draw(0, true, 0.5).repaint);
  EXPECT_TRUE(draw(1, false, 0.5).repaint);
  EXPECT_TRUE(draw(2, false, 0.5).repaint);
  // The arc turns with the clock, a disconnected button does not change.
  EXPECT_FALSE(same(draw(1, false, 0.5), draw(1, false, 0.75)));
  EXPECT_TRUE(same(draw(0, false, 0.5), draw(0, false, 0.75)));
}

// The three phases at two fixed clock times, in the wide layout's size; the disconnected
// button is hovered at the later time.
TEST_F(GuiPowerButtonFrames, PhasesMatchTheGolden) {
  auto made = runtime::OffscreenRunner::create({900, 300});
  ASSERT_TRUE(made) << made.error().report();
  // This replaces the 900 x 600 runner from SetUp. The theme was installed on the old runner's
  // context, so it is installed again on the new one.
  runner_ = std::move(*made);
  install_theme(runner_->ctx());
  std::vector<Image> rows;
  for (const double t : {0.3, 1.45}) {
    auto draw_row = [&](Context& ctx) {
      Region region(ctx, Rect{{0, 0}, {900, 300}}, ctx.content_layer());
      region.painter().rect_filled(region.max_rect(), 0, palette()[32]);
      for (int phase = 0; phase < 3; ++phase) {
        // The centres fall at 150, 450 and 750, the middle of three columns 300 wide; each button
        // is 188 across.
        const float cx = 150 + 300 * static_cast<float>(phase);
        power_button(region, Rect{{cx - 94, 150 - 94}, {cx + 94, 150 + 94}},
                     static_cast<std::uint8_t>(phase), phase == 0 && t > 1);
      }
    };
    runner_->frame(draw_row, t);
    runner_->frame(draw_row, t);
    rows.push_back(runner_->capture());
  }
  // The two times in one picture, the later one below.
  Image sheet{900, 600, {}};
  // Appending works as stacking because both captures are 900 pixels wide: two blocks of 900 x 300
  // x 4 bytes fill the 900 x 600 sheet.
  for (const auto& img : rows) sheet.rgba.insert(sheet.rgba.end(), img.rgba.begin(), img.rgba.end());
  EXPECT_TRUE(matches_golden("power-button", std::move(sheet)));
}

}  // namespace
}  // namespace tarnwell::gui
