#include "tarnwell/gui/widgets/icons.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <string>

#include "golden.h"
#include "tarnwell/gui/images.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/theme.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui {
namespace {

using testing::matches_golden;

std::string text_of(std::span<const unsigned char> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

class GuiIcons : public ::testing::Test {
 protected:
  void SetUp() override { make({200, 100}); }
  void TearDown() override { DARK_THEME = false; }
  void make(ImVec2 size, float ppp = 1.0f) {
    auto r = runtime::OffscreenRunner::create(size, ppp);
    ASSERT_TRUE(r) << r.error().report();
    runner_ = std::move(*r);
    size_ = size;
    install_theme(runner_->ctx());
  }
  template <typename F>
  void frame(F&& draw, double time = 0) {
    runner_->frame([&](Context& ctx) {
      Region region(ctx, Rect{{0, 0}, size_}, ctx.content_layer());
      draw(region);
    }, time);
  }
  Context& ctx() { return runner_->ctx(); }
  std::unique_ptr<runtime::OffscreenRunner> runner_;
  ImVec2 size_;
};

TEST_F(GuiIcons, TablesHoldEveryIconAndFlag) {
  ASSERT_EQ(widgets::icon_names().size(), 53u);
  std::set<std::string_view> names(widgets::icon_names().begin(), widgets::icon_names().end());
  EXPECT_EQ(names.size(), 53u);
  for (std::string_view name : widgets::icon_names()) {
    auto doc = widgets::icon_document(name);
    ASSERT_TRUE(doc) << name;
    const std::string text = text_of(*doc);
    EXPECT_EQ(text.find("currentColor"), std::string::npos) << name;
    static const std::set<std::string_view> filled = {"brand", "glyph", "google", "pay-sbp", "star-fill", "crown-fill"};
    if (!filled.contains(name)) {
      EXPECT_NE(text.find(R"(viewBox="0 0 24 24")"), std::string::npos) << name;
      EXPECT_NE(text.find(R"(stroke="#ffffff")"), std::string::npos) << name;
      EXPECT_NE(text.find(R"(stroke-width="2")"), std::string::npos) << name;
    }
  }
  EXPECT_FALSE(widgets::icon_document("home"));
  EXPECT_FALSE(widgets::icon_document(""));
  const std::string light = text_of(*widgets::icon_document("brand", false));
  const std::string dark = text_of(*widgets::icon_document("brand", true));
  EXPECT_NE(light.find("#6B4FE8"), std::string::npos);
  EXPECT_NE(light.find("#5B3FE4"), std::string::npos);
  EXPECT_NE(dark.find("#8E72FF"), std::string::npos);
  EXPECT_NE(dark.find("#7B5BFF"), std::string::npos);

  ASSERT_EQ(widgets::flag_codes().size(), 271u);
  for (std::string_view code : widgets::flag_codes()) {
    auto doc = widgets::flag_document(code);
    ASSERT_TRUE(doc) << code;
    const std::string text = text_of(*doc);
    EXPECT_NE(text.find(fmt::format(R"(id="flag-icons-{}")", code)), std::string::npos) << code;
    EXPECT_NE(text.find(R"(viewBox="0 0 640 480")"), std::string::npos) << code;
  }
  for (std::string_view code : {"ru", "xx", "eu", "gb-eng", "es-ct", "sh-ta", "asean"})
    EXPECT_TRUE(widgets::flag_document(code)) << code;
  EXPECT_FALSE(widgets::flag_document("zz"));
  EXPECT_FALSE(widgets::flag_document("RU"));  // the table is lower-case; flag() lowers the code
}

TEST_F(GuiIcons, EveryDocumentRasterisesToVisiblePixels) {
  auto visible = [](const Image& img) {
    for (std::size_t i = 3; i < img.rgba.size(); i += 4)
      if (img.rgba[i] > 0) return true;
    return false;
  };
  for (std::string_view name : widgets::icon_names()) {
    auto img = rasterize_svg(*widgets::icon_document(name), 24, 24);
    ASSERT_TRUE(img) << name << ": " << img.error().report();
    EXPECT_TRUE(visible(*img)) << name;
  }
  for (std::string_view code : widgets::flag_codes()) {
    auto img = rasterize_svg(*widgets::flag_document(code), 24, 18);
    ASSERT_TRUE(img) << code << ": " << img.error().report();
    EXPECT_TRUE(visible(*img)) << code;
  }
}

// Each URI is rasterised once per pixel size, however often it is drawn.
TEST_F(GuiIcons, TextureCacheRasterisesEachNameAndSizeOnce) {
  const std::uint64_t start = ctx().svg_rasterizations();
  auto draw_zap = [](Region& r, float size) { widgets::icon(r, "zap", Rect{{0, 0}, {size, size}}, Color32::white()); };
  frame([&](Region& r) {
    draw_zap(r, 16);
    draw_zap(r, 16);
  });
  EXPECT_EQ(ctx().svg_rasterizations() - start, 1u);
  for (int i = 0; i < 3; ++i) frame([&](Region& r) { draw_zap(r, 16); }, 0.1 * i);
  EXPECT_EQ(ctx().svg_rasterizations() - start, 1u);
  frame([&](Region& r) {
    draw_zap(r, 24);
    draw_zap(r, 16);
    widgets::icon(r, "zap", Rect{{40.2f, 10.4f}, {56.2f, 26.4f}}, Color32::hex(0x5B3FE4));  // moved, tinted: same raster
  });
  EXPECT_EQ(ctx().svg_rasterizations() - start, 2u);

  // RU and ru are one flag; the fallback of an unknown code rasterises nothing.
  frame([&](Region& r) {
    widgets::flag(r, "ru", 50, 50, 20);
    widgets::flag(r, "RU", 80, 50, 20);
    widgets::flag(r, "zz", 110, 50, 20);
  });
  EXPECT_EQ(ctx().svg_rasterizations() - start, 3u);
  EXPECT_TRUE(ctx().has_bytes("bytes://flag/ru.svg"));
  EXPECT_FALSE(ctx().has_bytes("bytes://flag/zz.svg"));

  // The two brand variants are kept apart.
  frame([&](Region& r) { widgets::icon(r, "brand", Rect{{0, 0}, {40, 40}}, Color32::white()); });
  DARK_THEME = true;
  frame([&](Region& r) { widgets::icon(r, "brand", Rect{{0, 0}, {40, 40}}, Color32::white()); });
  frame([&](Region& r) { widgets::icon(r, "brand", Rect{{0, 0}, {40, 40}}, Color32::white()); });
  EXPECT_EQ(ctx().svg_rasterizations() - start, 5u);
  EXPECT_TRUE(ctx().has_bytes("bytes://svg/brand.svg"));
  EXPECT_TRUE(ctx().has_bytes("bytes://svg/brand-dark.svg"));
}

TEST_F(GuiIcons, RasterSizeIsThePhysicalPixelSize) {
  make({200, 100}, 2.0f);
  std::uint64_t before = ctx().svg_rasterizations();
  std::optional<TextureHandle> tex;
  frame([&](Region& r) {
    widgets::icon(r, "bell", Rect{{10.3f, 10.2f}, {26.3f, 26.2f}}, Color32::white());  // 16 points: 32 pixels
    tex = r.ctx().image_texture("bytes://svg/bell.svg", {16, 16});
  });
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width, 32);
  EXPECT_EQ(tex->height, 32);
  EXPECT_EQ(ctx().svg_rasterizations() - before, 1u);
}

TEST_F(GuiIcons, UnknownIconPaintsNothing) {
  int added = -1;
  frame([&](Region& r) {
    const int before = r.painter().draw_list()->VtxBuffer.Size;
    widgets::icon(r, "no-such-icon", Rect{{0, 0}, {24, 24}}, Color32::white());
    added = r.painter().draw_list()->VtxBuffer.Size - before;
  });
  EXPECT_EQ(added, 0);
}

TEST(GuiFlags, CornerRadiusFollowsWidthAndScale) {
  struct Case {
    float scale, width, radius;
  } cases[] = {
      {1.0f, 20, 3},   // 2.5 rounds half away from zero
      {1.0f, 40, 4},   // 5 limited to 4
      {1.0f, 12, 2},   // 1.5 raised to 2
      {1.0f, 28, 4},   // 3.5 rounds up
      {0.875f, 40, 4}, // limited to 3.5, rounded
      {0.75f, 40, 3},
      {0.4f, 40, 2},   // empty range: the smallest radius
  };
  for (const auto& c : cases)
    EXPECT_EQ(with_ui_scale(c.scale, [&] { return widgets::flag_corner_radius(c.width); }), c.radius)
        << c.scale << " " << c.width;
}

TEST_F(GuiIcons, FlagIsPaintedCentredAtFourToThree) {
  frame([&](Region& r) {
    r.painter().rect_filled(r.max_rect(), 0, Color32::white());
    widgets::flag(r, "RU", 100, 50, 40);  // 40 x 30 from (80, 35)
    widgets::flag(r, "GB-ENG", 30, 50, 40);
  });
  const Image img = runner_->capture();
  auto near = [&](int x, int y, std::uint32_t rgb) {
    const std::uint8_t* p = img.pixel(x, y);
    return std::abs(p[0] - int(rgb >> 16 & 255)) <= 2 && std::abs(p[1] - int(rgb >> 8 & 255)) <= 2 &&
           std::abs(p[2] - int(rgb & 255)) <= 2;
  };
  EXPECT_TRUE(near(100, 50, 0x0039a6));  // blue middle stripe
  EXPECT_TRUE(near(100, 60, 0xd52b1e));  // red bottom stripe
  EXPECT_TRUE(near(100, 33, 0xffffff));  // above the flag
  EXPECT_TRUE(near(100, 66, 0xffffff));  // below it
  EXPECT_TRUE(near(30, 50, 0xce1124));   // the red cross of England
  EXPECT_TRUE(near(14, 40, 0xffffff));
  // The rounded corner leaves the card's white showing.
  EXPECT_TRUE(near(80, 64, 0xffffff));
  EXPECT_FALSE(near(83, 61, 0xffffff));
}

// The line icons are white documents, so every pixel takes the tint.
TEST_F(GuiIcons, TintMultipliesTheIconsPixels) {
  frame([&](Region& r) {
    widgets::icon(r, "square", Rect{{0, 0}, {48, 48}}, Color32::white());
    widgets::icon(r, "square", Rect{{60, 0}, {108, 48}}, Color32::hex(0x10B981));
  });
  const Image img = runner_->capture();
  // The square's left stroke at x = 3..5 units of 24: 6..10 pixels.
  const std::uint8_t* white = img.pixel(7, 24);
  const std::uint8_t* green = img.pixel(67, 24);
  EXPECT_EQ(white[3], 255);
  EXPECT_EQ(white[0], 255);
  EXPECT_EQ(green[3], 255);
  EXPECT_NEAR(green[0], 0x10, 1);
  EXPECT_NEAR(green[1], 0xB9, 1);
  EXPECT_NEAR(green[2], 0x81, 1);
  EXPECT_EQ(img.pixel(24, 24)[3], 0);  // inside the square: no fill
}

// Goldens -----------------------------------------------------------------

TEST_F(GuiIcons, GalleryTintedAndUntintedMatchesTheGolden) {
  constexpr int cols = 9;
  make({2 * (cols * 32 + 16), 6 * 32 + 16});
  auto draw = [&](Region& r) {
    const Rect left{{0, 0}, {size_.x / 2, size_.y}}, right{{size_.x / 2, 0}, size_};
    r.painter().rect_filled(left, 0, Color32::hex(0x16112E));
    r.painter().rect_filled(right, 0, Color32::white());
    const auto names = widgets::icon_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const float x = 12 + 32 * static_cast<float>(i % cols), y = 12 + 32 * static_cast<float>(i / cols);
      widgets::icon(r, names[i], Rect{{x, y}, {x + 24, y + 24}}, Color32::white());
      widgets::icon(r, names[i], Rect{{right.min.x + x, y}, {right.min.x + x + 24, y + 24}}, Color32::hex(0x5B3FE4));
    }
  };
  frame(draw);
  frame(draw);
  EXPECT_TRUE(matches_golden("icon-gallery", runner_->capture()));
}

class GuiBrand : public GuiIcons, public ::testing::WithParamInterface<bool> {};

TEST_P(GuiBrand, BrandMatchesTheGolden) {
  DARK_THEME = GetParam();
  make({240, 96});
  auto draw = [&](Region& r) {
    const Palette& p = palette();
    r.painter().rect_filled(r.max_rect(), 0, p[29]);
    widgets::icon(r, "brand", Rect{{16, 16}, {80, 80}}, Color32::white());
    widgets::icon(r, "brand", Rect{{96, 28}, {136, 68}}, Color32::white());
    widgets::icon(r, "brand", Rect{{148, 36}, {172, 60}}, Color32::white());
    // The bolt alone on the brand gradient, as the sidebar shows it.
    widgets::paint_gradient(r, r.painter(), Rect{{184, 28}, {224, 68}}, 12);
    widgets::icon(r, "glyph", Rect{{186, 30}, {222, 66}}, Color32::white());
  };
  frame(draw);
  frame(draw);
  EXPECT_TRUE(matches_golden(GetParam() ? "brand-dark" : "brand-light", runner_->capture()));
}

INSTANTIATE_TEST_SUITE_P(Gui, GuiBrand, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

TEST_F(GuiIcons, FlagSheetWithTheFallbackMatchesTheGolden) {
  constexpr int cols = 17;
  std::vector<std::string> codes(widgets::flag_codes().begin(), widgets::flag_codes().end());
  codes.push_back("zz");
  const int rows = static_cast<int>((codes.size() + cols - 1) / cols);
  make({cols * 30 + 12, static_cast<float>(rows * 24 + 12)});
  auto draw = [&](Region& r) {
    r.painter().rect_filled(r.max_rect(), 0, Color32::white());
    for (std::size_t i = 0; i < codes.size(); ++i)
      widgets::flag(r, codes[i], 6 + 15 + 30 * static_cast<float>(i % cols), 6 + 12 + 24 * static_cast<float>(i / cols),
                    24);
  };
  frame(draw);
  frame(draw);
  EXPECT_TRUE(matches_golden("flag-sheet", runner_->capture()));
}

}  // namespace
}  // namespace tarnwell::gui
