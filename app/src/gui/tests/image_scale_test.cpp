// Resampling premultiplied rasters: flat areas keep their colour, a shrink averages every
// source pixel, a growth interpolates, and no colour ever exceeds its alpha.
#include "tarnwell/gui/image_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace tarnwell::gui {
namespace {

Image filled(int w, int h, std::array<std::uint8_t, 4> px) {
  Image img{w, h, {}};
  for (int i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), px.begin(), px.end());
  return img;
}

std::array<std::uint8_t, 4> at(const Image& img, int x, int y) {
  const auto* p = img.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

TEST(GuiImageScale, FlatAreasKeepTheirColourAtEverySize) {
  const std::array<std::uint8_t, 4> px{40, 80, 120, 200};
  const Image src = filled(16, 12, px);
  const std::pair<int, int> sizes[] = {{16, 12}, {8, 6}, {5, 3}, {33, 25}, {1, 1}, {64, 2}};
  for (const auto& [w, h] : sizes) {
    const Image out = scale_image(src, w, h);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    ASSERT_EQ(out.rgba.size(), static_cast<std::size_t>(w * h * 4));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(at(out, x, y), px) << w << "x" << h << " at " << x << "," << y;
  }
}

TEST(GuiImageScale, HalvingAveragesAndGrowingInterpolates) {
  // Columns alternate opaque white and clear: halved, every pixel is half-covered white.
  Image stripes = filled(8, 4, {0, 0, 0, 0});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; x += 2) std::fill_n(stripes.rgba.begin() + (y * 8 + x) * 4, 4, 255);
  const Image half = scale_image(stripes, 4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const auto p = at(half, x, y);
      EXPECT_NEAR(p[3], 128, 2) << x;
      EXPECT_EQ(p[0], p[3]);
    }
  // A clear-to-opaque edge grown four times rises steadily across it.
  Image edge = filled(2, 1, {0, 0, 0, 0});
  std::fill_n(edge.rgba.begin() + 4, 4, 255);
  const Image grown = scale_image(edge, 8, 1);
  for (int x = 1; x < 8; ++x) EXPECT_GE(at(grown, x, 0)[3], at(grown, x - 1, 0)[3]);
  EXPECT_LT(at(grown, 0, 0)[3], 64);
  EXPECT_GT(at(grown, 7, 0)[3], 191);
}

}  // namespace
}  // namespace tarnwell::gui
