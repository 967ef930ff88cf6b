#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "gui/testing/control_map.h"
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/widgets/controls.h"

namespace tarnwell::gui {
namespace {

// Frames with a scripted pointer; each step says where the pointer is and whether the
// primary button is down, and gets the response of one sensing area.
class GuiInteraction : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = runtime::OffscreenRunner::create({200, 100});
    ASSERT_TRUE(r) << r.error().report();
    runner_ = std::move(*r);
    // ImGui finds the window under the pointer from the frame before: one frame first.
    step({150, 90}, false, Sense::Hover);
  }
  Response step(ImVec2 pointer, bool down, Sense sense, double dt = 0.05) {
    Response out;
    time_ += dt;
    runner_->frame_with_input(
        [&](Context& ctx) {
          Region region(ctx, Rect{{0, 0}, {200, 100}}, ctx.content_layer());
          out = region.interact(Rect{{20, 20}, {80, 60}}, Context::make_id("capbtn", 2), sense);
        },
        time_, pointer, down);
    return out;
  }
  std::unique_ptr<runtime::OffscreenRunner> runner_;
  double time_ = 0;
};

TEST_F(GuiInteraction, ClickIsPressAndReleaseOnTheArea) {
  // A hand holds the button 50 to 150 ms, across many frames, and the pointer drifts a
  // little meanwhile; the click lands on the release, once, whatever the hold.
  for (int held : {0, 1, 2, 5, 20}) {
    SCOPED_TRACE(held);
    for (Sense sense : {Sense::Click, Sense::ClickAndDrag}) {
      EXPECT_TRUE(step({50, 40}, false, sense).hovered);
      EXPECT_FALSE(step({50, 40}, true, sense).clicked);
      for (int i = 0; i < held; ++i) {
        const Response r = step({i % 2 ? 51.0f : 50.0f, 40}, true, sense, 0.016);
        EXPECT_TRUE(r.held);
        EXPECT_FALSE(r.clicked);
      }
      EXPECT_TRUE(step({51, 40}, false, sense).clicked);
      EXPECT_FALSE(step({51, 40}, false, sense, 1.0).clicked);  // once only
    }
  }
  // Pressed inside, released outside: no click.
  step({50, 40}, true, Sense::Click);
  EXPECT_FALSE(step({150, 90}, false, Sense::Click).clicked);
  EXPECT_FALSE(step({150, 90}, false, Sense::Click).hovered);
}

TEST_F(GuiInteraction, DoubleClickAndDrag) {
  step({50, 40}, false, Sense::ClickAndDrag);
  step({50, 40}, true, Sense::ClickAndDrag);
  step({50, 40}, false, Sense::ClickAndDrag);
  const Response second = step({50, 40}, true, Sense::ClickAndDrag);
  EXPECT_TRUE(second.double_clicked);
  step({50, 40}, false, Sense::ClickAndDrag, 1.0);
  const Response press = step({50, 40}, true, Sense::ClickAndDrag);
  EXPECT_TRUE(press.drag_started);
  EXPECT_FALSE(press.dragged);
  const Response moved = step({70, 45}, true, Sense::ClickAndDrag);
  EXPECT_TRUE(moved.dragged);
  EXPECT_TRUE(moved.held);
}

TEST(GuiIds, TextAndKeyMakeDistinctStableIds) {
  EXPECT_EQ(Context::make_id("capbtn", 1), Context::make_id("capbtn", 1));
  EXPECT_NE(Context::make_id("capbtn", 1), Context::make_id("capbtn", 2));
  EXPECT_NE(Context::make_id("resize", 1), Context::make_id("capbtn", 1));
  EXPECT_NE(Context::make_id("", 0), 0u);
}

TEST(GuiAnimation, MovesOverTheDurationAndAsksForFrames) {
  auto r = runtime::OffscreenRunner::create({10, 10});
  ASSERT_TRUE(r);
  Context& ctx = (*r)->ctx();
  const ImGuiID id = Context::make_id("toggle");
  std::vector<float> values;
  for (double t : {0.0, 0.1, 0.2, 0.35, 0.5}) {
    (*r)->frame([&](Context& c) { values.push_back(c.animate_bool(id, t > 0, 0.25f)); }, t);
  }
  EXPECT_EQ(values[0], 0.0f);  // starts at the flag's end
  EXPECT_NEAR(values[1], 0.4f, 1e-4f);
  EXPECT_NEAR(values[2], 0.8f, 1e-4f);
  EXPECT_EQ(values[3], 1.0f);
  (void)ctx.take_repaint_delay();
  (*r)->frame([&](Context& c) { c.animate_bool(id, true, 0.25f); }, 0.6);
  EXPECT_TRUE(std::isinf(ctx.take_repaint_delay()));  // at rest: no frames wanted
}

// The fixed frame time ignores how late the runner's frames come: the screenshot's
// animations read 0, 1/60, 2/60 ... from the frame after it is set, and ImGui's step too.
TEST(GuiFrameTime, AFixedStepFollowsTheFrameCountNotTheRunnersClock) {
  auto r = runtime::OffscreenRunner::create({10, 10});
  ASSERT_TRUE(r);
  (*r)->frame([](Context&) {}, 5.0);  // a frame on the runner's clock first
  (*r)->ctx().use_fixed_frame_time(1.0 / 60.0);
  std::vector<double> times;
  std::vector<float> steps;
  for (double late : {7.25, 7.3, 19.0, 19.0, 3600.5}) {
    (*r)->frame(
        [&](Context& c) {
          times.push_back(c.time());
          steps.push_back(ImGui::GetIO().DeltaTime);
        },
        late);
  }
  ASSERT_EQ(times.size(), 5u);
  for (std::size_t i = 0; i < times.size(); ++i) {
    EXPECT_DOUBLE_EQ(times[i], static_cast<double>(i) / 60.0) << i;
    EXPECT_NEAR(steps[i], 1.0f / 60.0f, 1e-6f) << i;
  }
}

// The screenshot's frames: a pointer resting or pressing on a control, keys and text reach
// nothing; the same frames without the shutter see them.
TEST_F(GuiInteraction, ShutOutInputReachesNoControl) {
  // Whether a frame saw the typed text and the held Enter key.
  auto keys_seen = [this] {
    bool typed = false, entered = false;
    time_ += 0.05;
    runner_->frame_with_input(
        [&](Context&) {
          typed = !ImGui::GetIO().InputQueueCharacters.empty();
          entered = ImGui::IsKeyDown(ImGui::GetIO().KeyMap[ImGuiKey_Enter]);
        },
        time_, {50, 40}, false, "x", {ImGuiKey_Enter});
    return typed || entered;
  };
  EXPECT_TRUE(step({50, 40}, false, Sense::Click).hovered);
  EXPECT_TRUE(keys_seen());
  step({150, 90}, false, Sense::Click);
  runner_->ctx().shut_out_input();
  for (bool down : {false, true, true, false}) {
    const Response r = step({50, 40}, down, Sense::Click);
    EXPECT_FALSE(r.hovered);
    EXPECT_FALSE(r.held);
    EXPECT_FALSE(r.clicked);
  }
  EXPECT_FALSE(keys_seen());
}

TEST(GuiPainter, BlurredRectFadesAcrossItsEdgeAndFadesDoNotDarken) {
  auto r = runtime::OffscreenRunner::create({200, 100});
  ASSERT_TRUE(r);
  (*r)->frame([](Context& ctx) {
    Painter p(ctx, ctx.content_layer(), Rect{{0, 0}, {200, 100}});
    p.rect_blurred(Rect{{20, 20}, {80, 80}}, 8, 12, Color32::white());
    // A white-to-transparent fade: half way it is half white, not grey.
    const MeshVertex v[] = {{{120, 20}, Color32::white()}, {{180, 20}, Color32::transparent()},
                            {{120, 80}, Color32::white()}, {{180, 80}, Color32::transparent()}};
    const std::uint32_t idx[] = {0, 1, 2, 2, 1, 3};
    p.mesh(v, idx);
  });
  const Image img = (*r)->capture();
  EXPECT_EQ(img.pixel(50, 50)[3], 255);          // inside
  EXPECT_NEAR(img.pixel(20, 50)[3], 128, 20);    // on the edge: half
  EXPECT_EQ(img.pixel(10, 50)[3], 0);            // beyond the blur
  EXPECT_LT(img.pixel(15, 50)[3], img.pixel(25, 50)[3]);
  const std::uint8_t* mid = img.pixel(150, 50);
  EXPECT_NEAR(mid[3], 128, 6);
  EXPECT_NEAR(mid[0], mid[3], 3);  // premultiplied white: colour equals alpha
}

TEST(GuiInteractRects, TheLastFrameKeepsEachVisibleAreaByIdAndForgetsUndrawnOnes) {
  auto r = runtime::OffscreenRunner::create({200, 100});
  ASSERT_TRUE(r) << r.error().report();
  auto& runner = **r;
  testing::ControlMap controls(runner.ctx());
  const ImGuiID button = Context::make_id("walk-button"), clipped = Context::make_id("walk-clipped");
  auto draw = [&](bool both) {
    return [&, both](Context& ctx) {
      Region region(ctx, Rect{{0, 0}, {200, 100}}, ctx.content_layer());
      region.interact(Rect{{20, 20}, {80, 60}}, button, Sense::Click);
      // Partly outside the window: only its visible part is kept.
      if (both) region.interact(Rect{{150, 80}, {260, 140}}, clipped, Sense::Click);
    };
  };
  runner.frame(draw(true));
  EXPECT_TRUE(controls.rect_of(clipped));
  runner.frame(draw(false));
  // Read during the next frame: what the frame before drew.
  std::optional<Rect> seen_button, seen_clipped;
  runner.frame([&](Context&) {
    seen_button = controls.rect_of(button);
    seen_clipped = controls.rect_of(clipped);
  });
  ASSERT_TRUE(seen_button);
  EXPECT_EQ(seen_button->min.x, 20);
  EXPECT_EQ(seen_button->max.y, 60);
  EXPECT_FALSE(seen_clipped);  // not drawn in the last frame
  EXPECT_FALSE(controls.rect_of(button));  // the frame just drawn had none
  runner.frame(draw(true));
  seen_clipped = controls.rect_of(clipped);
  ASSERT_TRUE(seen_clipped);
  EXPECT_EQ(seen_clipped->max.x, 200);
  EXPECT_EQ(seen_clipped->max.y, 100);
}

TEST(GuiInteractRects, ANamedWidgetIsFoundByItsNameAndTheAreasAfterItKeepTheirIds) {
  auto r = runtime::OffscreenRunner::create({300, 200});
  ASSERT_TRUE(r) << r.error().report();
  auto& runner = **r;
  testing::ControlMap controls(runner.ctx());
  const ImGuiID name = Context::make_id("named-button");
  std::vector<ImGuiID> ids;
  auto draw = [&](bool named) {
    return [&, named](Context& ctx) {
      Region region(ctx, Rect{{0, 0}, {300, 200}}, ctx.content_layer());
      ids.clear();
      ids.push_back(widgets::click_area(region, 100, 20).id);
      if (named) region.name_next(name);
      ids.push_back(widgets::click_area(region, 100, 20).id);
      ids.push_back(widgets::click_area(region, 100, 20).id);
    };
  };
  runner.frame(draw(false));
  const std::vector<ImGuiID> plain = ids;
  runner.frame(draw(true));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], plain[0]);
  EXPECT_EQ(ids[1], name);
  EXPECT_EQ(ids[2], plain[2]);  // the name takes no id from the areas after it
  const std::optional<Rect> at = controls.rect_of("named-button");
  ASSERT_TRUE(at);
  EXPECT_EQ(at->min.y, 20);
  EXPECT_EQ(at->max.y, 40);
  EXPECT_FALSE(controls.rect_of(plain[1]));  // its automatic id was not drawn this time
}

TEST(GuiPainter, TessellatedRoundedRectCarriesCoverageForRecolouring) {
  auto r = runtime::OffscreenRunner::create({100, 100});
  ASSERT_TRUE(r);
  std::vector<MeshVertex> v;
  std::vector<std::uint32_t> idx;
  (*r)->frame([&](Context& ctx) {
    Painter p(ctx, ctx.content_layer(), Rect{{0, 0}, {100, 100}});
    p.tessellate_rounded_rect(Rect{{10, 10}, {90, 60}}, 12, v, idx);
    // Recoloured to a solid accent and added back.
    for (auto& vert : v) vert.color = Color32::hex(0x5145E5).gamma_multiply(vert.color.a / 255.0f);
    p.mesh(v, idx);
  });
  ASSERT_GT(v.size(), 8u);
  ASSERT_EQ(idx.size() % 3, 0u);
  std::size_t inner = 0, fringe = 0;
  for (const auto& vert : v) (vert.color.a == 0 ? fringe : inner) += 1;
  EXPECT_GT(inner, 0u);
  EXPECT_EQ(inner, fringe);  // ImGui's anti-aliased fill pairs every point with a fringe point
  const Image img = (*r)->capture();
  EXPECT_EQ(img.pixel(50, 35)[2], 0xE5);
  EXPECT_EQ(img.pixel(50, 35)[3], 255);
  EXPECT_EQ(img.pixel(11, 11)[3], 0);  // outside the rounded corner
}

}  // namespace
}  // namespace tarnwell::gui
