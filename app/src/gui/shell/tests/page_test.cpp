// The page scaffold with bodies and footers of known heights, and the dispatch of each
// screen to its page.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "gui/screens/tests/scene.h"
#include "tarnwell/gui/page_kinds.h"
#include "tarnwell/gui/pages.h"

namespace tarnwell::gui::testing {
namespace {

using SK = Screen::Kind;

// What the body and the footer were given in the last frame.
struct Seen {
  // Stays at its default until the body closure has run, so it is read after at least one frame.
  Rect body_clip;            // the visible part of the body
  float body_top = 0;        // where the body's content starts (moves up as it scrolls)
  float body_width = 0;
  float body_scale = 0;
  std::optional<Rect> footer;
  float footer_scale = 0;
  // Expected back at 1: a scale the page leaves behind would shrink whatever is drawn after it.
  float scale_after = 0;     // the UI scale once the page is drawn
};

// The arguments of one screen_page call. The defaults describe a wide card with a short body and a
// footer, so a test names just the fields it varies. An empty footer stands for a page without
// one, which differs from a footer of height 0.
struct PageShape {
  Rect rect{{260, 60}, {1060, 660}};
  bool compact = false;
  float max_width = 560;
  float body = 120;
  std::optional<float> footer = 50.0f;
  std::string salt = "test";
};

// Makes a step that draws the page and records what it was given. The shape is copied into the
// step, so a temporary such as {} may be passed, but seen is held by reference and must outlive
// each frame run with the step.
SceneStep page_step(Seen& seen, const PageShape& shape) {
  return [&seen, shape](App& app, Region& region) {
    // The inner closures refer to the step's own copy of the shape, which is enough because
    // screen_page runs them before the step returns.
    const PageStep body = [&seen, &shape](App&, Region& r) {
      seen.body_clip = r.clip_rect();
      seen.body_top = r.max_rect().min.y;
      seen.body_width = r.available_width();
      seen.body_scale = ui_scale();
      // This allocation gives the body its known height. The page measures it in one frame and
      // lays itself out by it in the next.
      r.allocate_exact_size({r.available_width(), shape.body}, Sense::Hover);
    };
    // Built for each shape, but it reads *shape.footer, so it must not run for a shape without a
    // footer. The null pointer passed below ensures that.
    const PageStep footer = [&seen, &shape](App&, Region& r) {
      seen.footer = r.max_rect();
      seen.footer_scale = ui_scale();
      r.allocate_exact_size({r.available_width(), *shape.footer}, Sense::Hover);
    };
    // Cleared each frame, so that a footer which is no longer drawn reads as absent instead of
    // keeping the rectangle of an earlier frame.
    seen.footer.reset();
    screen_page(app, region, shape.rect, shape.salt, shape.compact, shape.max_width, body,
                shape.footer ? &footer : nullptr);
    seen.scale_after = ui_scale();
  };
}

// Compares edge by edge with float tolerance, since the card's edges come from scaling and
// centring. A failure names the edge that is off.
void expect_rect(const Rect& actual, const Rect& expected) {
  EXPECT_FLOAT_EQ(actual.min.x, expected.min.x);
  EXPECT_FLOAT_EQ(actual.min.y, expected.min.y);
  EXPECT_FLOAT_EQ(actual.max.x, expected.max.x);
  EXPECT_FLOAT_EQ(actual.max.y, expected.max.y);
}

// Checks the layout once measured heights have replaced the defaults. The wide card is centred:
// (800 - 490) / 2 = 155, so it runs from 260 + 155 = 415 to 905. With a maximum of 640 it is 560
// wide and starts at 380. The footer keeps its 50 and the body gets at most the other 550, hence
// the edge at 610 for a long body.
TEST(GuiPageScaffold, SettledPagesFitTheirContent) {
  struct Case {
    const char* what;
    PageShape shape;
    Rect body;                  // visible body once settled
    std::optional<Rect> strip;  // the footer's strip
  };
  // The rectangle is 800 x 600 at (260, 60); a card of 560 is 490 wide at scale 0.875.
  const Case cases[] = {
      {"short body: the card is as high as its content", {}, {{415, 60}, {905, 180}}, Rect{{415, 180}, {905, 230}}},
      {"tiny body: at least 40 high", {.body = 10}, {{415, 60}, {905, 100}}, Rect{{415, 100}, {905, 150}}},
      {"long body: the card fills the rectangle", {.body = 2000}, {{415, 60}, {905, 610}}, Rect{{415, 610}, {905, 660}}},
      {"short body, no footer", {.footer = std::nullopt}, {{415, 60}, {905, 180}}, std::nullopt},
      {"long body, no footer", {.body = 2000, .footer = std::nullopt}, {{415, 60}, {905, 660}}, std::nullopt},
      {"a wider card", {.max_width = 640}, {{380, 60}, {940, 180}}, Rect{{380, 180}, {940, 230}}},
      {"a card no wider than the rectangle", {.rect = {{260, 60}, {560, 660}}}, {{260, 60}, {560, 180}},
       Rect{{260, 180}, {560, 230}}},
      {"compact: the whole rectangle", {.compact = true}, {{260, 60}, {1060, 610}}, Rect{{260, 610}, {1060, 660}}},
      {"compact, no footer", {.compact = true, .footer = std::nullopt}, {{260, 60}, {1060, 660}}, std::nullopt},
  };
  // A new scene for each case: they share the salt "test", so heights measured by one case would
  // otherwise be the starting heights of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    Seen seen;
    const auto step = page_step(seen, c.shape);
    // The first frame measures, the second is laid out with those heights, and the third shows
    // that the result holds.
    for (int i = 0; i < 3; ++i) scene.frame(step);
    expect_rect(seen.body_clip, c.body);
    EXPECT_FLOAT_EQ(seen.body_width, c.body.width());
    // Fatal on a mismatch, because the next line dereferences seen.footer whenever a strip is
    // expected.
    ASSERT_EQ(seen.footer.has_value(), c.strip.has_value());
    if (c.strip) expect_rect(*seen.footer, *c.strip);
    // Compact pages are drawn at full scale and cards at 0.875. Both values are exact in binary,
    // so the scales can be compared without tolerance.
    const float scale = c.shape.compact ? 1.0f : 0.875f;
    EXPECT_EQ(seen.body_scale, scale);
    if (c.strip) {
      EXPECT_EQ(seen.footer_scale, scale);
    }
    // The page must put the scale back, in both layouts.
    EXPECT_EQ(seen.scale_after, 1.0f);
  }
}

// Follows the three stages of a new page: defaults, measured heights, rest. The default footer is
// 80 x 0.875 = 70 high, so it starts at 660 - 70 = 590 and the body fills the 530 above it.
TEST(GuiPageScaffold, AFreshPageStartsFullHighThenSettlesAndStopsAskingForFrames) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  Seen seen;
  const auto step = page_step(seen, {});
  scene.frame(step);
  // Unmeasured: the body as high as the rectangle, the footer 80 x scale.
  expect_rect(seen.body_clip, {{415, 60}, {905, 590}});
  ASSERT_TRUE(seen.footer);
  expect_rect(*seen.footer, {{415, 590}, {905, 660}});
  // A delay of 0 means a frame at once. Without it the page would keep its default heights on
  // screen until some input caused another frame.
  EXPECT_EQ(scene.ctx().take_repaint_delay(), 0.0) << "a page that measured new heights asks for a frame";
  scene.frame(step);
  // The second frame already uses the measured 120, so the card ends at 60 + 120 = 180. The
  // repaint delay is then taken and dropped, so that the last check sees the third frame's request
  // alone.
  expect_rect(seen.body_clip, {{415, 60}, {905, 180}});
  (void)scene.ctx().take_repaint_delay();
  scene.frame(step);
  // Infinity means no frame is wanted. A page that asked again with unchanged heights would keep
  // the app drawing for ever.
  EXPECT_EQ(scene.ctx().take_repaint_delay(), std::numeric_limits<double>::infinity());
}

// One salt drawn in both layouts must keep two sets of heights. If they shared one, each switch of
// layout would show a frame with the other layout's footer, 90 instead of 50 or the reverse.
TEST(GuiPageScaffold, CompactAndWideKeepTheirOwnHeights) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  Seen seen;
  // Body, footer and layout differ while the salt is the same, so the layout alone has to keep the
  // stored heights apart.
  const PageShape wide{.body = 120, .footer = 50.0f, .salt = "shared"};
  const PageShape compact{.compact = true, .body = 300, .footer = 90.0f, .salt = "shared"};
  for (int i = 0; i < 3; ++i) scene.frame(page_step(seen, wide));
  for (int i = 0; i < 3; ++i) scene.frame(page_step(seen, compact));
  ASSERT_TRUE(seen.footer);
  EXPECT_FLOAT_EQ(seen.footer->height(), 90);
  // Back to the card: its first frame already has the card's own heights.
  scene.frame(page_step(seen, wide));
  // A single frame after the switch is enough here. More frames would let the page measure again
  // and hide a lost height.
  expect_rect(seen.body_clip, {{415, 60}, {905, 180}});
  ASSERT_TRUE(seen.footer);
  EXPECT_FLOAT_EQ(seen.footer->height(), 50);
  scene.frame(page_step(seen, compact));
  ASSERT_TRUE(seen.footer);
  EXPECT_FLOAT_EQ(seen.footer->height(), 90);
  // Another salt is another page, starting from the defaults.
  PageShape other = wide;
  other.salt = "other";
  scene.frame(page_step(seen, other));
  // 600 less the default footer of 70. The body's real height of 120 is not known yet under the
  // new salt.
  EXPECT_FLOAT_EQ(seen.body_clip.height(), 530);
}

// With 2000 of content and 550 of room, the body's content has to move while the card and its
// footer stay put.
TEST(GuiPageScaffold, ALongBodyScrollsInsideTheCard) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  Seen seen;
  const auto step = page_step(seen, {.body = 2000});
  for (int i = 0; i < 3; ++i) scene.frame(step);
  // The content starts at the top of the card, so nothing is scrolled yet.
  EXPECT_FLOAT_EQ(seen.body_top, 60);
  // Drag the scroll bar's handle at the card's right edge down.
  const ImVec2 grab{902, 80}, to{902, 300};
  // The pointer rests on the handle before the button goes down, then moves with the button held,
  // and is released last. Pressing and moving in the same frame would not be a drag that began on
  // the handle.
  scene.frame(step, grab, false);
  scene.frame(step, grab, false);
  scene.frame(step, grab, true);
  scene.frame(step, to, true);
  scene.frame(step, to, true);
  scene.frame(step, to, false);
  // Below -40, so the content moved up by more than 100. The bound is loose on purpose of the
  // check: it asks that the drag scrolls, not by how much per pixel.
  EXPECT_LT(seen.body_top, 60 - 100);
  // The card and the footer stay where they are.
  expect_rect(seen.body_clip, {{415, 60}, {905, 610}});
  ASSERT_TRUE(seen.footer);
  expect_rect(*seen.footer, {{415, 610}, {905, 660}});
}

// The parameters are compact, then dark. The test body and the name generator both read the tuple
// in this order.
class GuiPageCardGolden : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(GuiPageCardGolden, MatchesTheGolden) {
  const auto [compact, dark] = GetParam();
  const ImVec2 size = compact ? ImVec2{400, 480} : ImVec2{800, 480};
  Scene scene({.size = size, .dark = dark});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  Seen seen;
  PageShape shape{.compact = compact, .body = 200, .footer = 64.0f};
  // The card is given the window less a margin of 28 on each side, 744 x 424, and the compact page
  // gets the whole window.
  shape.rect = compact ? Rect{{0, 0}, size} : Rect{{28, 28}, {size.x - 28, size.y - 28}};
  const auto page = page_step(seen, shape);
  const auto step = [&](App& app, Region& region) {
    // Painted before the page so that it lies underneath, and it covers the whole image, including
    // what surrounds the card.
    region.painter().rect_filled(Rect{{0, 0}, size}, 0, palette()[compact ? 29 : 32]);
    page(app, region);
  };
  // One golden for each combination, for example "page-card-wide-dark". Changing these words means
  // renaming the stored images.
  const std::string name = std::string("page-card-") + (compact ? "compact" : "wide") + (dark ? "-dark" : "-light");
  EXPECT_TRUE(matches_golden(name, scene.render(step)));
}

// Bool with Bool gives four tests. The generated suffixes, such as WideLight, must be unique and
// free of dashes, as GoogleTest requires of test names.
INSTANTIATE_TEST_SUITE_P(Gui, GuiPageCardGolden, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Compact" : "Wide") +
                                  (std::get<1>(info.param) ? "Dark" : "Light");
                         });

// Checks the table of page kinds first, then that show_screen really draws under that salt and
// layout, using the heights stored in the context as evidence.
TEST(GuiShowScreen, EachScreenGoesToItsPage) {
  struct Case {
    Screen screen;
    std::string_view salt;
    float max_width;
    bool footer;
  };
  const Case cases[] = {
      {Screen::of(SK::Home), "none", 560, false},        {Screen::of(SK::Servers), "none", 560, false},
      {Screen::of(SK::Account), "account", 640, false},  {Screen::of(SK::Payment), "payment", 560, true},
      {Screen::of(SK::Redeem), "redeem", 560, true},     {Screen::of(SK::Devices), "devices", 640, false},
      {Screen::of(SK::Support), "support", 560, true},   {Screen::ticket("a1"), "ticket", 560, true},
      {Screen::of(SK::NewTicket), "newticket", 560, true}, {Screen::of(SK::Route), "route", 560, true},
      {Screen::of(SK::Bypass), "bypass", 560, true},     {Screen::of(SK::Settings), "settings", 640, false},
  };
  // The fallback for a key with no stored value. A height is never negative, so a result of 0 or
  // more means that the page measured it.
  constexpr float absent = -7;
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.screen));
    const PageKind kind = page_kind(c.screen);
    EXPECT_EQ(kind.salt, c.salt);
    EXPECT_EQ(kind.max_card_width, c.max_width);
    EXPECT_EQ(kind.footer.has_value(), c.footer);
    // Drawn by show_screen, the page measures its heights under its own id and layout.
    for (bool compact : {false, true}) {
      // New for each layout: the wide pass would otherwise leave its heights in memory, and the
      // compact pass would then find the other layout measured.
      Scene scene;
      ASSERT_TRUE(scene.error().empty()) << scene.error();
      scene.app().screen = c.screen;
      const Rect rect{{260, 60}, {1060, 661}};
      for (int i = 0; i < 2; ++i)
        scene.frame([&](App& app, Region& region) { show_screen(app, region, rect, compact); });
      Context& ctx = scene.ctx();
      const ImGuiID own = page_id(c.salt, compact), other = page_id(c.salt, !compact);
      auto measured = [&](ImGuiID key) { return ctx.memory_float(key, absent) >= 0; };
      EXPECT_TRUE(measured(page_body_height_key(own))) << compact;
      // A footer height is stored exactly for the screens whose kind has a footer, so this also
      // catches a footer that is declared but not drawn.
      EXPECT_EQ(measured(page_footer_height_key(own)), c.footer) << compact;
      EXPECT_FALSE(measured(page_body_height_key(other))) << compact;
    }
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
