#include "tarnwell/gui/theme.h"

#include <gtest/gtest.h>

#include <thread>

#include "tarnwell/gui/color.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/text/font_set.h"

namespace tarnwell::gui {
namespace {

TEST(GuiScaledMargin, ScalesOnlyMarginsAboveTwoPoints) {
  struct Case {
    std::int8_t v;
    float scale;
    std::int8_t want;
  };
  const Case cases[] = {
      {0, 0.875f, 0},    {1, 0.875f, 1},     {2, 0.875f, 2},      {-2, 3.0f, -2},   {2, 4.0f, 2},
      {20, 0.875f, 18},  // 17.5 rounds away from zero
      {-20, 0.875f, -18}, {3, 0.875f, 3},    {24, 1.0f, 24},      {24, 0.875f, 21}, {127, 1.5f, 127},
      {100, 2.0f, 127},  {-128, 1.5f, -128}, {-100, 2.0f, -128},  {16, 0.875f, 14},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scale_margin_side(c.v, c.scale), c.want) << int(c.v) << " at " << c.scale;
}

TEST(GuiScaledMargin, UsesTheCurrentUiScaleAndRestoresIt) {
  EXPECT_EQ(ui_scale(), 1.0f);
  const Margin m = with_ui_scale(0.875f, [] { return scaled_margin(20, 2, 24, -20); });
  EXPECT_EQ(m, (Margin{18, 2, 21, -18}));
  EXPECT_EQ(ui_scale(), 1.0f);
  EXPECT_EQ(scaled_margin(20, 2, 24, -20), (Margin{20, 2, 24, -20}));
}

TEST(GuiScaledMargin, UiScaleIsPerThread) {
  with_ui_scale(0.875f, [] {
    float other = 0;
    std::thread([&] { other = ui_scale(); }).join();
    EXPECT_EQ(other, 1.0f);
    EXPECT_EQ(ui_scale(), 0.875f);
  });
}

TEST(GuiPalette, DarkEntriesAsStored) {
  const Palette& d = dark_palette();
  EXPECT_TRUE(d.dark);
  EXPECT_EQ(d[0], Color32::premultiplied(0x7B, 0x5B, 0xFF, 255));
  EXPECT_EQ(d[8], Color32::premultiplied(0xF4, 0xF5, 0xF9, 255));
  EXPECT_EQ(d[15], Color32::premultiplied(41, 41, 41, 41));  // #FFFFFF at 41
  EXPECT_EQ(d[16], Color32::premultiplied(26, 26, 26, 26));
  EXPECT_EQ(d[17], Color32::premultiplied(15, 15, 15, 15));
  EXPECT_EQ(d[21], Color32::premultiplied(3, 38, 19, 46));  // #10D068 at 46: 2.89, 37.52, 18.76
  EXPECT_EQ(d[24], Color32::premultiplied(39, 27, 6, 41));  // #F5A623 at 41
  EXPECT_EQ(d[29], Color32::premultiplied(0x1A, 0x21, 0x38, 255));
  EXPECT_EQ(d[36], Color32::premultiplied(0, 0, 0, 89));
  EXPECT_EQ(d[38], Color32::premultiplied(55, 41, 115, 115));  // #7B5BFF at 115
  EXPECT_EQ(d[41], Color32::premultiplied(0, 0, 0, 140));
}

TEST(GuiPalette, LightEntriesAsStored) {
  const Palette& l = light_palette();
  EXPECT_FALSE(l.dark);
  EXPECT_EQ(l[0], Color32::premultiplied(0x5B, 0x3F, 0xE4, 255));
  EXPECT_EQ(l[8], Color32::premultiplied(0x0B, 0x0B, 0x1A, 255));
  EXPECT_EQ(l[29], Color32::premultiplied(255, 255, 255, 255));
  EXPECT_EQ(l[36], Color32::premultiplied(1, 1, 3, 15));  // #16112E at 15
  EXPECT_EQ(l[37], Color32::premultiplied(1, 1, 4, 20));  // given premultiplied
  EXPECT_EQ(l[38], Color32::premultiplied(32, 22, 80, 89));
  EXPECT_EQ(l[40], Color32::premultiplied(2, 1, 5, 26));
  EXPECT_EQ(l[41], Color32::premultiplied(5, 5, 12, 115));  // #0B0B1A at 115
}

TEST(GuiPalette, GradientPairIsSharedAndEveryColourIsPremultiplied) {
  for (std::size_t i : {34u, 35u}) EXPECT_EQ(dark_palette()[i], light_palette()[i]);
  for (const Palette* p : {&dark_palette(), &light_palette()})
    for (std::size_t i = 0; i < Palette::size; ++i) {
      const Color32 c = (*p)[i];
      EXPECT_TRUE(c.r <= c.a && c.g <= c.a && c.b <= c.a) << "entry " << i;
    }
}

TEST(GuiPalette, ActivePaletteFollowsTheDarkThemeFlag) {
  DARK_THEME = false;
  EXPECT_EQ(&palette(), &light_palette());
  DARK_THEME = true;
  EXPECT_EQ(&palette(), &dark_palette());
  DARK_THEME = false;
}

TEST(GuiColor, PremultipliedToStraightForImGui) {
  struct Case {
    Color32 in;
    std::uint32_t want;
  };
  const Case cases[] = {
      {Color32::premultiplied(128, 64, 0, 128), IM_COL32(255, 128, 0, 128)},
      {Color32::premultiplied(0, 0, 0, 0), IM_COL32(0, 0, 0, 0)},
      {Color32::premultiplied(10, 20, 30, 255), IM_COL32(10, 20, 30, 255)},
      {Color32::premultiplied(41, 41, 41, 41), IM_COL32(255, 255, 255, 41)},
      {Color32::premultiplied(1, 1, 4, 20), IM_COL32(13, 13, 51, 20)},
  };
  for (const auto& c : cases) EXPECT_EQ(to_imgui(c.in), c.want);
  EXPECT_EQ(Color32::hex_alpha(0xFFFFFF, 26), Color32::premultiplied(26, 26, 26, 26));
}

TEST(GuiFonts, WeightsChooseTheTextFamilies) {
  EXPECT_EQ(font(13, FontWeight::Regular), (FontId{13, FontFamily::Jk400}));
  EXPECT_EQ(font(12.5f, FontWeight::SemiBold), (FontId{12.5f, FontFamily::Jk600}));
  EXPECT_EQ(font(16, FontWeight::Bold), (FontId{16, FontFamily::Jk700}));
  EXPECT_EQ(font(26, FontWeight::ExtraBold), (FontId{26, FontFamily::Jk800}));
}

TEST(GuiFonts, FallbackChainPerFamily) {
  const FontDefinitions defs = theme_font_definitions();
  using V = std::vector<std::string>;
  EXPECT_EQ(defs.family(FontFamily::Jk400), (V{"jakarta400", "manrope400", "jbmono400", "dejavu"}));
  EXPECT_EQ(defs.family(FontFamily::Jk600), (V{"jakarta600", "manrope600", "jbmono400", "dejavu"}));
  EXPECT_EQ(defs.family(FontFamily::Jk700), (V{"jakarta700", "manrope700", "jbmono700", "dejavu"}));
  EXPECT_EQ(defs.family(FontFamily::Jk800), (V{"jakarta800", "manrope800", "jbmono700", "dejavu"}));
  EXPECT_EQ(defs.family(FontFamily::Mono400), (V{"jbmono400", "manrope400", "dejavu"}));
  EXPECT_EQ(defs.family(FontFamily::Mono700), (V{"jbmono700", "manrope700", "dejavu"}));
  EXPECT_EQ(defs.family(FontFamily::Proportional), (V{"jakarta600", "manrope600", "dejavu"}));
  EXPECT_EQ(defs.family(FontFamily::Monospace), (V{"jbmono400", "dejavu"}));
  EXPECT_EQ(defs.font_data.size(), 11u);  // ten embedded faces and the default face
}

// Which face draws a character, on the real fonts.
TEST(GuiFonts, PerGlyphFallbackOnTheEmbeddedFaces) {
  auto set = text::FontSet::create(theme_font_definitions());
  ASSERT_TRUE(set) << set.error().report();
  const auto& fonts = **set;
  struct Case {
    FontFamily family;
    char32_t cp;
    const char* face;
  };
  const Case cases[] = {
      {FontFamily::Jk400, U'A', "jakarta400"},        {FontFamily::Jk400, U'7', "jakarta400"},
      {FontFamily::Jk400, U'\u2026', "jakarta400"},   // "…"
      {FontFamily::Jk400, U'Ж', "manrope400"},         {FontFamily::Jk700, U'я', "manrope700"},
      {FontFamily::Jk800, U'Ё', "manrope800"},         {FontFamily::Jk400, U'\u20BD', "jakarta400"},  // ₽
      {FontFamily::Mono400, U'0', "jbmono400"},        {FontFamily::Mono400, U'\u20BD', "jbmono400"},
      {FontFamily::Mono400, U'\u2009', "dejavu"},      // thin space: neither JetBrains Mono nor Manrope
      {FontFamily::Mono700, U'\u2009', "dejavu"},      {FontFamily::Mono700, U'Д', "jbmono700"},
      {FontFamily::Jk600, U'\u2192', "jakarta600"},    // →
      {FontFamily::Jk400, U'\u2713', "jbmono400"},     // ✓: the third face of the chain
      {FontFamily::Jk700, U'\u2713', "jbmono700"},     {FontFamily::Jk400, U'\u2620', "dejavu"},  // ☠
  };
  for (const auto& c : cases)
    EXPECT_EQ(fonts.face(fonts.face_for(c.family, c.cp)).name(), c.face)
        << family_name(c.family) << " U+" << std::hex << static_cast<unsigned>(c.cp);
  EXPECT_EQ(fonts.family_face_names(FontFamily::Jk700),
            (std::vector<std::string>{"jakarta700", "manrope700", "jbmono700", "dejavu"}));
}

TEST(GuiFonts, FamilyNamingAnUnknownFaceFails) {
  FontDefinitions defs = FontDefinitions::defaults();
  defs.family(FontFamily::Jk400) = {"nosuchface"};
  auto set = text::FontSet::create(defs);
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().report().find("nosuchface"), std::string::npos);
}

TEST(GuiUpperCase, FollowsUnicodeIncludingCyrillic) {
  EXPECT_EQ(to_upper_utf8("routing"), "ROUTING");
  EXPECT_EQ(to_upper_utf8("маршрутизация ёж"), "МАРШРУТИЗАЦИЯ ЁЖ");
  EXPECT_EQ(to_upper_utf8("straße"), "STRASSE");
  EXPECT_EQ(to_upper_utf8("2 390 ₽"), "2 390 ₽");
}

}  // namespace
}  // namespace tarnwell::gui
