// The frame as a whole: goldens of an empty screen in each chrome style and state, the
// switch between the compact and the wide layout, the toasts' place, the outline and the
// square corners of a maximised window, and the frames asked for while connected.
#include <gtest/gtest.h>

#include <cmath>

#include "gui/screens/tests/scene.h"
#include "tarnwell/gui/frame.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::testing {
namespace {

using namespace std::chrono_literals;

struct GoldenCase {
  const char* name;
  ChromeStyle style;
  ImVec2 size;
  bool maximized = false;
  bool dark = false;
  const char* fixture_screen = "home";
};

// Home's own drawing is the screen's: these show the frame around it.
TEST(ShellFrameGolden, ChromeStylesMaximisedWideCompactAndSignIn) {
  const GoldenCase cases[] = {
      {"frame-windows-wide", ChromeStyle::Windows, {1120, 760}},
      {"frame-macos-wide", ChromeStyle::MacOs, {1120, 760}},
      {"frame-other-wide", ChromeStyle::Other, {1120, 760}},
      {"frame-windows-maximised", ChromeStyle::Windows, {1120, 760}, true},
      {"frame-windows-compact", ChromeStyle::Windows, {420, 760}},
      {"frame-other-compact-dark", ChromeStyle::Other, {420, 760}, false, true},
      {"frame-signin-wide", ChromeStyle::Windows, {1120, 760}, false, false, "login"},
      {"frame-signin-short-compact", ChromeStyle::MacOs, {420, 600}, false, false, "login"},
  };
  for (const auto& c : cases) {
    Scene scene(SceneOptions{.size = c.size, .dark = c.dark, .fixture_screen = c.fixture_screen});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    scene.app().chrome_style = c.style;
    scene.window().maximized = c.maximized;
    EXPECT_TRUE(matches_golden(c.name, scene.render_ui())) << c.name;
  }
}

// Premultiplied bytes of one pixel of an image.
Color32 pixel(const Image& img, int x, int y) {
  const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) + static_cast<std::size_t>(x)) * 4;
  return Color32::premultiplied(img.rgba[i], img.rgba[i + 1], img.rgba[i + 2], img.rgba[i + 3]);
}

TEST(ShellFrameLayout, SevenHundredFiftyNineIsCompactSevenHundredSixtyIsWide) {
  // Signed out, the wide layout lays the sign-in card on the content backdrop; the
  // compact one fills the content area with the card colour.
  const Palette& pal = light_palette();
  ASSERT_NE(pal[29], pal[32]);
  for (float width : {759.0f, 760.0f}) {
    Scene scene(SceneOptions{.size = {width, 760}, .fixture_screen = "login"});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    const Image img = scene.render_ui();
    EXPECT_EQ(pixel(img, 60, 100), width < 760 ? pal[29] : pal[32]) << width;
  }
  // Signed in, the wide layout has the sidebar where the compact one shows the page.
  for (float width : {759.0f, 760.0f}) {
    Scene scene(SceneOptions{.size = {width, 760}});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    const Image img = scene.render_ui();
    EXPECT_EQ(pixel(img, 100, 400) == pal[29], width < 760) << width;
  }
}

// Rows of the sign-in card's fill down the window's middle column.
std::pair<int, int> card_rows(const Image& img, Color32 fill) {
  const int x = img.width / 2;
  int top = -1, bottom = -1;
  for (int y = 38; y < img.height; ++y) {
    if (pixel(img, x, y) != fill) continue;
    if (top < 0) top = y;
    bottom = y + 1;
  }
  return {top, bottom};
}

TEST(ShellFrameLayout, TheSignInCardKeepsItsMarginToTheContentArea) {
  // A card whose content is taller than the window: Q height - 56, or - 32 below 700.
  struct Case {
    float height;
    int card;
  };
  const Case cases[] = {{760, 722 - 56}, {700, 662 - 32}};
  for (const auto& c : cases) {
    Scene scene(SceneOptions{.size = {1120, c.height}, .fixture_screen = "login"});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    scene.ctx().memory_float(Context::make_id("login-card-height"), 560) = 5000;
    const Image img = scene.render_ui(1);
    const auto [top, bottom] = card_rows(img, light_palette()[29]);
    // The fill lies inside the card's 1-point outline and its smoothed edge.
    EXPECT_GE(bottom - top, c.card - 4) << c.height;
    EXPECT_LE(bottom - top, c.card - 2) << c.height;
    EXPECT_NEAR((top + bottom) / 2.0, (38 + c.height) / 2.0, 1.5) << "centred in the content area";
  }
}

// The bottom edge of the lowest toast pill in the window's middle column.
int toast_bottom(const Image& img) {
  const int x = img.width / 2;
  for (int y = img.height - 1; y >= 0; --y) {
    const Color32 c = pixel(img, x, y);
    if (c.a > 200 && c.r < 40 && c.g < 40 && c.b < 60) return y + 1;
  }
  return -1;
}

TEST(ShellFrameLayout, ToastsSitAboveTheCompactTabBar) {
  struct Case {
    ImVec2 size;
    const char* screen;
    int bottom;
  };
  const Case cases[] = {
      {{420, 760}, "home", 760 - 88},     // a tab screen: above the tab bar
      {{420, 760}, "redeem", 760 - 20},   // no tab bar on the other screens
      {{1120, 760}, "home", 760 - 20},
  };
  for (const auto& c : cases) {
    Scene scene(SceneOptions{.size = c.size, .fixture_screen = c.screen});
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    scene.app().toasts.push_back(AppToast{"Link copied", scene.world.clock - 1s});
    EXPECT_NEAR(toast_bottom(scene.render_ui()), c.bottom, 1) << c.screen << " at " << c.size.x;
  }
}

TEST(ShellFrameLayout, ExpiredToastsLeaveTheModel) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  scene.app().toasts.push_back(AppToast{"old", scene.world.clock - 3500ms});
  scene.app().toasts.push_back(AppToast{"new", scene.world.clock - 3490ms});
  scene.frame(&Scene::ui);
  ASSERT_EQ(scene.app().toasts.size(), 1u);
  EXPECT_EQ(scene.app().toasts[0].text, "new");
}

TEST(ShellFrameLayout, MaximisedHasSquareCornersAndNoOutline) {
  for (bool maximized : {false, true}) {
    Scene scene;
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    scene.window().maximized = maximized;
    const Image img = scene.render_ui();
    EXPECT_EQ(pixel(img, 0, 0).a, maximized ? 255 : 0) << maximized;
    EXPECT_EQ(pixel(img, 0, 759).a, maximized ? 255 : 0) << maximized;
    // The outline runs along the bottom edge, above the content; maximised the content's
    // colour reaches the edge.
    EXPECT_EQ(pixel(img, 600, 759) == pixel(img, 600, 755), maximized) << maximized;
  }
  EXPECT_EQ(frame::corner_radius(ChromeStyle::Windows, false), 8);
  EXPECT_EQ(frame::corner_radius(ChromeStyle::MacOs, false), 12);
  EXPECT_EQ(frame::corner_radius(ChromeStyle::Other, false), 14);
  EXPECT_EQ(frame::corner_radius(ChromeStyle::Other, true), 0);
}

TEST(ShellFrameLayout, AConnectionAsksForAFrameWithinASecond) {
  Scene scene(SceneOptions{.connected = true});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  scene.render_ui();
  (void)scene.ctx().take_repaint_delay();
  scene.frame(&Scene::ui);
  EXPECT_LE(scene.ctx().take_repaint_delay(), 1.0);

  Scene idle;
  ASSERT_TRUE(idle.error().empty()) << idle.error();
  idle.render_ui(5);
  (void)idle.ctx().take_repaint_delay();
  idle.frame(&Scene::ui);
  EXPECT_TRUE(std::isinf(idle.ctx().take_repaint_delay()));
}

}  // namespace
}  // namespace tarnwell::gui::testing
