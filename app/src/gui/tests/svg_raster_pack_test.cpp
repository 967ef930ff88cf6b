// The raster pack of builds without librsvg: made at build time by tarnwell-svg-rasters,
// embedded, and held here against librsvg's rasters made at run time.
#include "tarnwell/gui/svg_raster_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "tarnwell/gui/images.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/svg_raster_sizes.h"

namespace tarnwell::gui {
namespace {

std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

constexpr std::string_view disc_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="8" fill="#FF0000"/></svg>)";
constexpr std::string_view bar_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect y="10" width="24" height="4" fill="#0F0"/></svg>)";

TEST(GuiSvgRasterPack, EveryEntryEqualsLibrsvgByteForByte) {
  const auto requests = widgets::svg_raster_requests();
  ASSERT_FALSE(requests.empty());
  std::size_t flags = 0;
  for (const auto& req : requests) {
    const auto want = rasterize_svg(req.svg, req.size.width, req.size.height);
    ASSERT_TRUE(want) << req.name << ": " << want.error().report();
    const auto got = packed_svg_raster(req.svg, req.size.width, req.size.height);
    ASSERT_TRUE(got) << req.name << " " << req.size.width << "x" << req.size.height << ": " << got.error().report();
    EXPECT_EQ(got->width, req.size.width);
    EXPECT_EQ(got->height, req.size.height);
    ASSERT_TRUE(got->rgba == want->rgba) << req.name << " differs at " << req.size.width << "x" << req.size.height;
    if (req.name.starts_with("flag:")) ++flags;
  }
  // Every icon and flag of the tables is in it, both brand marks included.
  EXPECT_EQ(flags, widgets::flag_codes().size() * widgets::flag_raster_sizes().size());
  EXPECT_TRUE(std::ranges::any_of(requests, [](const auto& r) { return r.name == "icon:brand-dark"; }));
}

TEST(GuiSvgRasterPack, AnUnknownSizeOrDocumentIsAnErrorNamingTheSize) {
  const auto doc = widgets::icon_document("zap");
  ASSERT_TRUE(doc);
  const auto sizes = widgets::icon_raster_sizes();
  ASSERT_FALSE(sizes.empty());
  EXPECT_TRUE(packed_svg_raster(*doc, sizes.front().width, sizes.front().height));
  const auto unknown = packed_svg_raster(*doc, 333, 17);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().report().find("333x17"), std::string::npos) << unknown.error().report();
  EXPECT_FALSE(packed_svg_raster(bytes_of(disc_svg), sizes.front().width, sizes.front().height));
  // A document one byte off is another document.
  std::vector<unsigned char> changed(doc->begin(), doc->end());
  changed.back() = changed.back() == ' ' ? '\n' : ' ';
  EXPECT_FALSE(packed_svg_raster(changed, sizes.front().width, sizes.front().height));
  EXPECT_FALSE(packed_svg_raster(*doc, 0, 16));
}

// A window at a density the table did not foresee still shows its pictures: the nearest
// raster of the document, scaled, close to what librsvg draws at that size.
TEST(GuiSvgRasterPack, ASizeThePackLacksIsItsNearestRasterScaled) {
  struct Case {
    const char* name;
    std::optional<std::span<const unsigned char>> doc;
    int width, height;
    double max_mean_diff;  // per byte; a 7-pixel gear's detail lands on other pixels
  };
  const Case cases[] = {
      // Below the smallest and above the largest raster of each kind.
      {"zap", widgets::icon_document("zap"), 150, 150, 4},
      {"settings", widgets::icon_document("settings"), 7, 7, 40},
      {"flag ru", widgets::flag_document("ru"), 10, 8, 10},
      {"flag gb", widgets::flag_document("gb"), 70, 53, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.doc);
    ASSERT_FALSE(packed_svg_raster(*c.doc, c.width, c.height)) << "the size must be one the pack lacks";
    const auto got = packed_or_scaled_svg_raster(*c.doc, c.width, c.height);
    ASSERT_TRUE(got) << got.error().report();
    ASSERT_EQ(got->width, c.width);
    ASSERT_EQ(got->height, c.height);
    const auto want = rasterize_svg(*c.doc, c.width, c.height);
    ASSERT_TRUE(want);
    double diff = 0, coverage = 0, got_coverage = 0;
    for (std::size_t i = 0; i < want->rgba.size(); ++i) {
      diff += std::abs(int(got->rgba[i]) - int(want->rgba[i]));
      if (i % 4 == 3) coverage += want->rgba[i], got_coverage += got->rgba[i];
    }
    // Premultiplied throughout, as much ink as librsvg puts down, and on average near its pixels.
    for (std::size_t i = 0; i + 3 < got->rgba.size(); i += 4)
      for (int k = 0; k < 3; ++k) ASSERT_LE(got->rgba[i + k], got->rgba[i + 3]);
    EXPECT_GT(coverage, 0);
    EXPECT_NEAR(got_coverage / coverage, 1.0, 0.05);
    EXPECT_LT(diff / static_cast<double>(want->rgba.size()), c.max_mean_diff);
  }
  // A size the pack has is its raster unchanged; a document it lacks is an error.
  const auto doc = widgets::icon_document("zap");
  const auto size = widgets::icon_raster_sizes().front();
  const auto exact = packed_or_scaled_svg_raster(*doc, size.width, size.height);
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->rgba == packed_svg_raster(*doc, size.width, size.height)->rgba);
  EXPECT_FALSE(packed_or_scaled_svg_raster(bytes_of(disc_svg), 20, 20));
  EXPECT_FALSE(packed_or_scaled_svg_raster(*doc, 0, 20));
}

TEST(GuiSvgRasterPack, EncodesFindsAndRejectsBrokenPacks) {
  auto disc16 = rasterize_svg(bytes_of(disc_svg), 16, 16);
  auto disc17 = rasterize_svg(bytes_of(disc_svg), 17, 16);
  auto bar16 = rasterize_svg(bytes_of(bar_svg), 16, 16);
  ASSERT_TRUE(disc16 && disc17 && bar16);
  const std::vector<SvgRaster> rasters{{bytes_of(bar_svg), *bar16}, {bytes_of(disc_svg), *disc16},
                                       {bytes_of(disc_svg), *disc17}};
  auto bytes = encode_svg_raster_pack(rasters);
  ASSERT_TRUE(bytes) << bytes.error().report();
  auto pack = SvgRasterPack::parse(*bytes);
  ASSERT_TRUE(pack) << pack.error().report();
  EXPECT_EQ(pack->size(), 3u);
  for (const auto& r : rasters) {
    auto got = pack->find(r.svg, r.image.width, r.image.height);
    ASSERT_TRUE(got) << got.error().report();
    EXPECT_TRUE(got->rgba == r.image.rgba);
  }
  EXPECT_FALSE(pack->find(bytes_of(bar_svg), 17, 16));

  // Two rasters of one document at one size, and a raster whose bytes miss its size.
  EXPECT_FALSE(encode_svg_raster_pack(std::vector<SvgRaster>{{bytes_of(bar_svg), *bar16}, {bytes_of(bar_svg), *bar16}}));
  Image short_image = *bar16;
  short_image.rgba.pop_back();
  EXPECT_FALSE(encode_svg_raster_pack(std::vector<SvgRaster>{{bytes_of(bar_svg), short_image}}));

  // No header, a cut index, cut pixels: refused, never read past the end.
  EXPECT_FALSE(SvgRasterPack::parse(std::span(*bytes).first(6)));
  EXPECT_FALSE(SvgRasterPack::parse(std::span(*bytes).first(12 + 40)));
  EXPECT_FALSE(SvgRasterPack::parse(std::span(*bytes).first(bytes->size() - 1)));
  std::vector<unsigned char> wrong = *bytes;
  wrong[0] = 'X';
  EXPECT_FALSE(SvgRasterPack::parse(wrong));

  // A run of the first entry's pixels one longer: the index still reads, that raster is damaged.
  std::vector<unsigned char> damaged = *bytes;
  damaged[12 + 3 * 32] ^= 1;
  auto bad = SvgRasterPack::parse(damaged);
  ASSERT_TRUE(bad) << bad.error().report();
  std::size_t refused = 0;
  for (const auto& r : rasters) {
    auto got = bad->find(r.svg, r.image.width, r.image.height);
    if (!got) {
      ++refused;
      EXPECT_NE(got.error().report().find("damaged"), std::string::npos) << got.error().report();
    }
  }
  EXPECT_EQ(refused, 1u);
}

}  // namespace
}  // namespace tarnwell::gui
