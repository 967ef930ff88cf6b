// The rasters a build without librsvg carries cover what the screens draw: every screenshot
// scene, in both languages and themes, wide and compact, takes each of its SVG rasters from
// the pack made at build time, at every display density from 100 % to 200 % in quarter
// steps, and the window it draws is the same to the byte.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "gui/screens/tests/scene.h"
#include "tarnwell/gui/images.h"
#include "tarnwell/gui/svg_raster_pack.h"
#include "tarnwell/gui/widgets/svg_raster_sizes.h"

namespace tarnwell::gui::testing {
namespace {

// The scenes of `tarnwell --screenshot --screen`, as the screenshot CLI test draws them.
const char* const scenes[] = {"home",    "servers", "account",   "payment", "redeem", "devices",
                              "support", "ticket",  "newticket", "route",   "route-all", "picker",
                              "bypass",  "settings", "login",    "register", "login-code"};

// Which icon or flag a document is, for the message of a missing raster.
std::string name_of(std::span<const unsigned char> svg) {
  static const auto names = [] {
    std::map<std::uint64_t, std::string> m;
    for (const auto& r : widgets::svg_raster_requests()) m.emplace(svg_key(r.svg), r.name);
    return m;
  }();
  auto it = names.find(svg_key(svg));
  return it == names.end() ? fmt::format("an SVG of {} bytes outside the tables", svg.size()) : it->second;
}

struct Drawn {
  std::set<std::string> missing;
  std::size_t rasters = 0;
  Image image;
};

// The scene as the screenshot mode draws it: the fixtures, then the frames up to the capture.
Drawn draw(const SceneOptions& options, bool from_pack) {
  Drawn out;
  Scene scene(options);
  EXPECT_TRUE(scene.error().empty()) << scene.error();
  if (!scene.error().empty()) return out;
  if (from_pack)
    scene.ctx().set_svg_rasterizer([&out](std::span<const unsigned char> svg, int w, int h) {
      ++out.rasters;
      auto packed = packed_svg_raster(svg, w, h);
      if (packed) return packed;
      out.missing.insert(fmt::format("{} at {}x{}", name_of(svg), w, h));
      return rasterize_svg(svg, w, h);
    });
  out.image = scene.render(
      [](App& app, Region& region) {
        app.logic();
        app.ui(region);
      },
      13);
  return out;
}

// A scene at one display density: 100 % to 200 % in quarter steps.
class SvgRasterCoverage : public ::testing::TestWithParam<std::tuple<const char*, float>> {};

TEST_P(SvgRasterCoverage, EverySizeTheSceneDrawsIsInThePack) {
  const auto [screen, ppp] = GetParam();
  for (i18n::Lang lang : {i18n::Lang::En, i18n::Lang::Ru})
    for (bool dark : {false, true})
      // The screenshot sizes, and an odd one that puts the wide layout's fractional sizes
      // at other offsets, as a resized window does.
      for (ImVec2 size : {ImVec2{1120, 760}, ImVec2{420, 760}, ImVec2{1131, 767}})
        for (bool connected : {false, true}) {
          if (connected && std::string_view(screen) != "home") continue;
          const std::string what = fmt::format("{} {} {} {}x{} at {} px/pt{}", screen, lang == i18n::Lang::Ru ? "ru" : "en",
                                               dark ? "dark" : "light", size.x, size.y, ppp, connected ? " connected" : "");
          const Drawn d = draw(SceneOptions{.size = size, .dark = dark, .lang = lang, .fixture_screen = screen,
                                            .connected = connected, .pixels_per_point = ppp},
                               true);
          EXPECT_GT(d.rasters, 0u) << what << ": no SVG was drawn";
          for (const auto& m : d.missing) ADD_FAILURE() << what << ": " << m << " is not in the size table";
        }
}

INSTANTIATE_TEST_SUITE_P(Scenes, SvgRasterCoverage,
                         ::testing::Combine(::testing::ValuesIn(scenes), ::testing::Values(1.0f, 1.25f, 1.5f, 1.75f, 2.0f)),
                         [](const auto& info) {
                           std::string n = std::get<0>(info.param);
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return fmt::format("{}_at_{}_percent", n, std::lround(std::get<1>(info.param) * 100));
                         });

// The window drawn from the pack is the window drawn with librsvg.
TEST(SvgRasterPackWindow, DrawsTheSamePixelsAsLibrsvg) {
  for (float ppp : {1.0f, 1.5f})
    for (const char* screen : {"home", "picker", "payment"}) {
      for (bool dark : {false, true}) {
        const SceneOptions options{.size = {1120, 760}, .dark = dark, .fixture_screen = screen, .pixels_per_point = ppp};
        const Drawn packed = draw(options, true);
        const Drawn live = draw(options, false);
        EXPECT_TRUE(packed.missing.empty()) << screen << " at " << ppp;
        ASSERT_EQ(packed.image.width, live.image.width);
        ASSERT_EQ(packed.image.width, static_cast<int>(1120 * ppp));
        EXPECT_TRUE(packed.image.rgba == live.image.rgba) << screen << (dark ? " dark" : " light") << " at " << ppp;
      }
    }
}

}  // namespace
}  // namespace tarnwell::gui::testing
