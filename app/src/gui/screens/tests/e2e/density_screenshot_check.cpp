// The checker of density_screenshot_test.sh: the PNG that tarnwell.exe wrote on a desktop
// at 150 % is the sign-in page drawn at 1.5 pixels per point, every picture in it a raster
// of the pack at exactly its size, as the same page drawn here off-screen at that density.
//   tarnwell-gui-density-shot-check <screenshot.png>
//   tarnwell-gui-density-shot-check --park-pointer   (before the screenshot: the pointer to
//                                                     the screen's far corner, off the window)
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>

#include "gui/screens/tests/scene.h"
#include "tarnwell/gui/images.h"
#include "tarnwell/gui/runtime/png.h"

namespace tarnwell::gui::testing {
namespace {

std::string shot_path;

TEST(DensityScreenshot, At150PercentEveryPixelIsDrawnAtThatDensityFromThePack) {
  auto shot = runtime::read_png(shot_path);
  ASSERT_TRUE(shot) << shot.error().report();
  // 800 x 600 points at 1.5 pixels per point; a stretched window would be 800 x 600 pixels.
  ASSERT_EQ(shot->width, 1200);
  ASSERT_EQ(shot->height, 900);
  for (std::size_t i = 0; i + 3 < shot->rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      shot->rgba[i + c] = static_cast<std::uint8_t>((shot->rgba[i + c] * shot->rgba[i + 3] + 127) / 255);

  Scene scene(SceneOptions{.size = {800, 600}, .fixture_screen = "login", .pixels_per_point = 1.5f});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  std::set<std::string> missing;
  std::size_t from_pack = 0;
  scene.ctx().set_svg_rasterizer([&](std::span<const unsigned char> svg, int w, int h) {
    auto exact = packed_svg_raster(svg, w, h);
    if (exact) {
      ++from_pack;
      return exact;
    }
    missing.insert(fmt::format("an SVG of {} bytes at {}x{}", svg.size(), w, h));
    return rasterize_svg(svg, w, h);
  });
  const Image want = scene.render_ui(5);
  EXPECT_GT(from_pack, 0u) << "the page draws its logo and sign-in marks";
  for (const auto& m : missing) ADD_FAILURE() << m << " is not in the pack";
  ASSERT_EQ(want.width, shot->width);
  ASSERT_EQ(want.height, shot->height);
  int x0 = want.width, y0 = want.height, x1 = -1, y1 = -1, worst = 0;
  std::size_t differ = 0, beyond = 0;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x) {
      const std::uint8_t *a = want.pixel(x, y), *b = shot->pixel(x, y);
      int d = 0;
      for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(a[c]) - int(b[c])));
      // The PNG holds straight colours: taking them back to premultiplied moves a level.
      if (d <= 1) continue;
      ++differ;
      if (d > 8) ++beyond;
      worst = std::max(worst, d);
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  if (differ != 0) {
    // Both pictures beside the other tests' output, to look at.
    std::filesystem::create_directories(TW_GUI_OUTPUT_DIR);
    Image straight = want;
    runtime::unpremultiply(straight.rgba);
    (void)runtime::write_png(std::string(TW_GUI_OUTPUT_DIR) + "/density-150-expected.png", straight);
    Image got = *shot;
    runtime::unpremultiply(got.rgba);
    (void)runtime::write_png(std::string(TW_GUI_OUTPUT_DIR) + "/density-150-actual.png", got);
  }
  EXPECT_EQ(differ, 0u) << "pixels that differ from the page drawn at 1.5 pixels per point, within (" << x0 << ", "
                        << y0 << ")-(" << x1 << ", " << y1 << "), by up to " << worst << "; " << beyond << " by more than 8";
}

}  // namespace
}  // namespace tarnwell::gui::testing

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--park-pointer") {
    // No user's hand lies on the window while it is drawn. Wine skips a move to where it
    // believes the pointer already is, so it is moved twice.
    const int right = GetSystemMetrics(SM_CXSCREEN) - 1, bottom = GetSystemMetrics(SM_CYSCREEN) - 1;
    SetCursorPos(right - 1, bottom - 1);
    SetCursorPos(right, bottom);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarnwell-gui-density-shot-check <screenshot.png>\n");
    return 2;
  }
  tarnwell::gui::testing::shot_path = argv[1];
  return RUN_ALL_TESTS();
}
