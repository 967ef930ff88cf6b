#include "tarnwell/gui/images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tarnwell/gui/region.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/runtime/png.h"

namespace tarnwell::gui {
namespace {

std::vector<unsigned char> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A 24-unit square: a red disc in the middle, transparent corners.
constexpr std::string_view disc_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="8" fill="#FF0000"/></svg>)";
// A line icon drawn in the current colour (black unless tinted).
constexpr std::string_view line_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="0" y="10" width="24" height="4" fill="#FFFFFF"/></svg>)";

TEST(GuiImages, SvgIsRasterisedAtTheAskedSizePremultiplied) {
  auto img = rasterize_svg(bytes_of(disc_svg), 48, 48);
  ASSERT_TRUE(img) << img.error().report();
  EXPECT_EQ(img->width, 48);
  EXPECT_EQ(img->rgba.size(), 48u * 48 * 4);
  const std::uint8_t* centre = img->pixel(24, 24);
  EXPECT_EQ(centre[0], 255);
  EXPECT_EQ(centre[1], 0);
  EXPECT_EQ(centre[3], 255);
  EXPECT_EQ(img->pixel(1, 1)[3], 0);
  // The disc's rim is partly covered and premultiplied: red never above alpha.
  for (int x = 0; x < 48; ++x) EXPECT_LE(img->pixel(x, 24)[0], img->pixel(x, 24)[3]);
  EXPECT_FALSE(rasterize_svg(bytes_of("<svg"), 16, 16));
  EXPECT_FALSE(rasterize_svg(bytes_of(disc_svg), 0, 16));
}

TEST(GuiImages, PngBytesArePremultipliedOnLoad) {
  const std::string path = std::string(TW_GUI_OUTPUT_DIR) + "/two-pixels.png";
  std::filesystem::create_directories(TW_GUI_OUTPUT_DIR);
  ASSERT_TRUE(runtime::write_png(path, Image{2, 1, {255, 128, 0, 128, 10, 20, 30, 255}}));
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto img = decode_png(bytes);
  ASSERT_TRUE(img) << img.error().report();
  EXPECT_EQ(img->rgba, (std::vector<std::uint8_t>{128, 64, 0, 128, 10, 20, 30, 255}));
  EXPECT_FALSE(decode_png(bytes_of("not a png")));
}

TEST(GuiImages, RegisteredSvgIsDrawnAndTinted) {
  auto r = runtime::OffscreenRunner::create({64, 32});
  ASSERT_TRUE(r);
  Context& ctx = (*r)->ctx();
  ctx.register_bytes("bytes://svg/disc.svg", bytes_of(disc_svg));
  ctx.register_bytes("bytes://svg/line.svg", bytes_of(line_svg));
  std::optional<TextureHandle> disc, missing;
  (*r)->frame([&](Context& c) {
    Painter p(c, c.content_layer(), Rect{{0, 0}, {64, 32}});
    disc = c.image_texture("bytes://svg/disc.svg", {32, 32});
    if (disc) p.image(*disc, Rect{{0, 0}, {32, 32}});
    if (auto line = c.image_texture("bytes://svg/line.svg", {32, 32}))
      p.image(*line, Rect{{32, 0}, {64, 32}}, Color32::hex(0x10B981));
    missing = c.image_texture("bytes://svg/none.svg", {16, 16});
  });
  ASSERT_TRUE(disc.has_value());
  EXPECT_EQ(disc->width, 32);
  EXPECT_FALSE(missing.has_value());
  const Image img = (*r)->capture();
  EXPECT_EQ(img.pixel(16, 16)[0], 255);
  EXPECT_EQ(img.pixel(16, 16)[3], 255);
  EXPECT_EQ(img.pixel(1, 1)[3], 0);
  const std::uint8_t* tinted = img.pixel(48, 16);
  EXPECT_NEAR(tinted[0], 0x10, 1);
  EXPECT_NEAR(tinted[1], 0xB9, 1);
  EXPECT_NEAR(tinted[2], 0x81, 1);
  // The same size comes from the cache; another size is rasterised anew.
  (*r)->frame([&](Context& c) {
    EXPECT_EQ(c.image_texture("bytes://svg/disc.svg", {32, 32})->id, disc->id);
    EXPECT_EQ(c.image_texture("bytes://svg/disc.svg", {16, 16})->width, 16);
  });
}

}  // namespace
}  // namespace tarnwell::gui
