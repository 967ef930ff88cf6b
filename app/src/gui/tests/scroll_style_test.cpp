#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tarnwell/gui/region.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/styled_text.h"

namespace tarnwell::gui {
namespace {

TEST(GuiScrollStyle, FloatingBarsAtTheEdgeWithTheOpacitiesPerState) {
  const Rect area{{0, 0}, {300, 200}};
  EXPECT_EQ(scroll_bar_allocated_width(scroll_style), 0);  // the content keeps its whole width
  EXPECT_FALSE(scroll_bar_look(scroll_style, area, 200, 0, {}));  // everything fits: no bar
  struct Case {
    ScrollBarInput in;
    float width, background, handle;
  };
  const Case cases[] = {
      {{false, false, false, 0}, 2, 0, 0},      // at rest: thin and invisible
      {{true, false, false, 0}, 2, 0.4f, 0.6f},  // pointer over the area
      {{true, true, false, 1}, 6, 0.4f, 0.6f},   // over the bar: full width
      {{true, true, true, 1}, 6, 0.7f, 1.0f},    // dragging the handle
      {{true, true, false, 0.5f}, 4, 0.4f, 0.6f},
  };
  for (const auto& c : cases) {
    auto look = scroll_bar_look(scroll_style, area, 800, 300, c.in);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->track.max.x, 300);  // outer margin 0
    EXPECT_FLOAT_EQ(look->track.width(), c.width);
    EXPECT_FLOAT_EQ(look->background_opacity, c.background);
    EXPECT_FLOAT_EQ(look->handle_opacity, c.handle);
    EXPECT_EQ(look->handle.height(), 50);                  // 200 x 200 / 800
    EXPECT_EQ(look->handle.min.y, 300.0f / 600 * 150);     // offset share of the travel
  }
  // A very long content still leaves a handle of 12.
  EXPECT_EQ(scroll_bar_look(scroll_style, area, 100000, 0, {})->handle.height(), 12);
  // A bar that is not floating takes its margins and width from the content.
  ScrollStyle solid = scroll_style;
  solid.floating = false;
  EXPECT_EQ(scroll_bar_allocated_width(solid), 4 + 6 + 0);
}

class GuiScrollArea : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = runtime::OffscreenRunner::create({300, 200});
    ASSERT_TRUE(r) << r.error().report();
    runner_ = std::move(*r);
    install_theme(runner_->ctx());
  }
  ScrollOutput frame(ImVec2 pointer, bool down = false) {
    ScrollOutput out;
    time_ += 0.05;
    runner_->frame_with_input(
        [&](Context& ctx) {
          Region root(ctx, Rect{{0, 0}, {300, 200}}, ctx.content_layer());
          root.painter().rect_filled(root.max_rect(), 0, palette()[29]);
          out = root.scroll_area(Rect{{0, 0}, {300, 200}}, Context::make_id("list"), {}, [](Region& c) {
            for (int i = 0; i < 40; ++i) {
              StyledText(fmt::format("Row {}", i), FontFamily::Jk400, 13, palette()[8]).show(c);
              c.add_space(4);
            }
          });
        },
        time_, pointer, down);
    return out;
  }
  // Darkest pixel in the bar's column: how much of the handle shows.
  int handle_ink(int x) {
    const Image img = runner_->capture();
    int darkest = 255;
    for (int y = 0; y < 200; ++y) darkest = std::min(darkest, int(img.pixel(x, y)[0]));
    return 255 - darkest;
  }
  std::unique_ptr<runtime::OffscreenRunner> runner_;
  double time_ = 0;
};

TEST_F(GuiScrollArea, BarShowsOnHoverGrowsOverItAndDragsTheContent) {
  const ScrollOutput first = frame({-100, -100});
  EXPECT_EQ(first.inner_rect.width(), 300);  // no room taken by the bar
  frame({-100, -100});
  EXPECT_EQ(handle_ink(299), 0);  // at rest the bar is invisible
  frame({150, 100});
  const int active = handle_ink(299);
  EXPECT_GT(active, 100);
  EXPECT_EQ(handle_ink(295), 0);  // thin: 2 points
  for (int i = 0; i < 4; ++i) frame({298, 10});
  EXPECT_GT(handle_ink(295), 100);  // grown to 6 points over the bar
  // Drag the handle down by 30 points, hold it there for some frames, then on to 60.
  frame({298, 10}, true);
  ScrollOutput half;
  for (int i = 0; i < 6; ++i) half = frame({298, 40}, true);
  EXPECT_GT(half.offset.y, 0);
  frame({298, 70}, true);
  const ScrollOutput dragged = frame({298, 70}, false);
  EXPECT_GT(dragged.offset.y, half.offset.y + 30);
  EXPECT_GT(dragged.offset.y, 100);
}

}  // namespace
}  // namespace tarnwell::gui
