#include "tarnwell/gui/text/layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tarnwell/gui/text/font_set.h"

namespace tarnwell::gui::text {
namespace {

class GuiLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto set = FontSet::create(theme_font_definitions());
    ASSERT_TRUE(set) << set.error().report();
    fonts_ = std::move(*set).release();
  }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }

  static LayoutJob job(std::string text, FontFamily family = FontFamily::Jk400, float size = 13,
                       float spacing = 0, std::optional<float> line_height = std::nullopt) {
    LayoutJob j;
    TextFormat f;
    f.font = {size, family};
    f.extra_letter_spacing = spacing;
    f.line_height = line_height;
    j.append(text, f);
    return j;
  }
  static std::shared_ptr<const Galley> lay(const LayoutJob& j, float ppp = 1.0f) { return lay_out(*fonts_, j, ppp); }
  static float unrounded_width(LayoutJob j) {
    j.round_output_to_pixels = false;
    return lay(j)->size().x;
  }
  static std::string face_of(const Glyph& g) { return fonts_->face(g.face).name(); }
  static std::uint32_t glyph_of(const char* face, char32_t cp) {
    for (std::size_t i = 0; i < fonts_->face_count(); ++i)
      if (fonts_->face(static_cast<FaceIndex>(i)).name() == face)
        return fonts_->face(static_cast<FaceIndex>(i)).glyph_index(cp);
    return 0;
  }

  static inline FontSet* fonts_ = nullptr;
};

TEST_F(GuiLayout, EmptyTextHasNoRowsAndNoSize) {
  auto g = lay(job(""));
  EXPECT_TRUE(g->empty());
  EXPECT_EQ(g->size().x, 0);
  EXPECT_EQ(g->size().y, 0);
}

TEST_F(GuiLayout, OneLineMeasuresAndAscentComeFromTheFirstFace) {
  auto g = lay(job("Tarnwell", FontFamily::Jk700, 12));
  ASSERT_EQ(g->rows.size(), 1u);
  const Face& jakarta = fonts_->face(fonts_->family(FontFamily::Jk700).front());
  EXPECT_FLOAT_EQ(g->rows[0].ascent, jakarta.ascent(12));
  // Row height is the face's line height on whole pixels; the width is rounded up to pixels.
  EXPECT_FLOAT_EQ(g->rows[0].max.y - g->rows[0].min.y, std::round(jakarta.line_height(12)));
  EXPECT_EQ(g->size().y, std::round(jakarta.line_height(12)));
  LayoutJob exact = job("Tarnwell", FontFamily::Jk700, 12);
  exact.round_output_to_pixels = false;
  EXPECT_FLOAT_EQ(lay(exact)->size().y, jakarta.line_height(12));
  EXPECT_EQ(g->size().x, std::ceil(g->rows[0].max.x - 1e-3f));
  EXPECT_GT(g->size().x, 40);
  EXPECT_LT(g->size().x, 70);
  EXPECT_EQ(g->rows[0].glyphs.size(), 8u);
  // At two pixels per point the size is rounded to half points.
  auto g2 = lay(job("Tarnwell", FontFamily::Jk700, 12), 2.0f);
  EXPECT_EQ(std::fmod(g2->size().x * 2, 1.0f), 0.0f);
  EXPECT_LE(g2->size().x, g->size().x);
}

TEST_F(GuiLayout, NewlinesMakeRowsAndATrailingNewlineAnEmptyRow) {
  auto g = lay(job("one\ntwo"));
  ASSERT_EQ(g->rows.size(), 2u);
  EXPECT_TRUE(g->rows[0].ends_with_newline);
  EXPECT_FALSE(g->rows[1].ends_with_newline);
  EXPECT_EQ(g->rows[1].min.y, g->rows[0].max.y);
  auto t = lay(job("one\n"));
  ASSERT_EQ(t->rows.size(), 2u);
  EXPECT_TRUE(t->rows[1].glyphs.empty());
  EXPECT_EQ(t->size().y, lay(job("one\ntwo"))->size().y);
}

TEST_F(GuiLayout, FractionalSizesScaleTheWidth) {
  const float w13 = unrounded_width(job("Connection", FontFamily::Jk400, 13));
  const float w135 = unrounded_width(job("Connection", FontFamily::Jk400, 13.5f));
  const float w14 = unrounded_width(job("Connection", FontFamily::Jk400, 14));
  EXPECT_GT(w135, w13);
  EXPECT_LT(w135, w14);
  EXPECT_NEAR(w135, (w13 + w14) / 2, 0.01f);  // unhinted: widths are linear in the size
}

TEST_F(GuiLayout, KerningTightensPairs) {
  const float pair = unrounded_width(job("AV", FontFamily::Jk700, 40));
  const float apart = unrounded_width(job("A", FontFamily::Jk700, 40)) + unrounded_width(job("V", FontFamily::Jk700, 40));
  EXPECT_LT(pair, apart - 1.0f);
}

TEST_F(GuiLayout, LetterSpacingGoesBetweenLettersOnly) {
  const float plain = unrounded_width(job("HOME", FontFamily::Jk700, 11));
  EXPECT_NEAR(unrounded_width(job("HOME", FontFamily::Jk700, 11, 1.1f)), plain + 3 * 1.1f, 1e-3f);
  EXPECT_NEAR(unrounded_width(job("HOME", FontFamily::Jk700, 11, -0.5f)), plain - 3 * 0.5f, 1e-3f);
  // A single letter has no spacing to add.
  EXPECT_NEAR(unrounded_width(job("H", FontFamily::Jk700, 11, 5.0f)), unrounded_width(job("H", FontFamily::Jk700, 11)),
              1e-3f);
}

TEST_F(GuiLayout, LineHeightSetsRowPitch) {
  auto g = lay(job("one\ntwo\nthree", FontFamily::Jk400, 13, 0, 30.0f));
  ASSERT_EQ(g->rows.size(), 3u);
  EXPECT_EQ(g->rows[1].min.y, 30);
  EXPECT_EQ(g->rows[2].min.y, 60);
  EXPECT_EQ(g->size().y, 90);
  // The glyphs sit in the middle of the taller line: baseline below the natural one.
  auto natural = lay(job("one", FontFamily::Jk400, 13));
  EXPECT_GT(g->rows[0].baseline, natural->rows[0].baseline);
}

TEST_F(GuiLayout, WrapsAtSpacesWithoutBreakingWords) {
  LayoutJob j = job("Secure connection in one tap", FontFamily::Jk400, 13);
  const float full = unrounded_width(j);
  j.wrap.max_width = full * 0.6f;
  auto g = lay(j);
  ASSERT_GE(g->rows.size(), 2u);
  std::string rebuilt;
  for (const auto& row : g->rows) {
    EXPECT_LE(row.max.x - row.min.x, j.wrap.max_width + 1e-3f);
    // Each row starts at a word: the glyph before it in the text is a space.
    const std::uint32_t first = row.glyphs.front().byte_offset;
    EXPECT_TRUE(first == 0 || j.text[first - 1] == ' ') << "row starts inside a word at " << first;
  }
  EXPECT_LE(g->size().x, std::ceil(j.wrap.max_width));
}

TEST_F(GuiLayout, AWordLongerThanTheWidthIsCutRatherThanOverflowing) {
  LayoutJob j = job("Supercalifragilistic", FontFamily::Jk400, 13);
  j.wrap.max_width = 40;
  auto g = lay(j);
  ASSERT_GE(g->rows.size(), 3u);
  std::size_t glyphs = 0;
  for (const auto& row : g->rows) {
    EXPECT_FALSE(row.glyphs.empty());
    EXPECT_LE(row.max.x - row.min.x, 40 + 1e-3f);
    glyphs += row.glyphs.size();
  }
  EXPECT_EQ(glyphs, j.text.size());
}

TEST_F(GuiLayout, TruncationEndsOneRowWithTheEllipsis) {
  LayoutJob j = job("Netherlands — Amsterdam premium node", FontFamily::Jk600, 13);
  j.wrap.max_width = 120;
  j.wrap.max_rows = 1;
  j.wrap.break_anywhere = true;
  auto g = lay(j);
  ASSERT_EQ(g->rows.size(), 1u);
  EXPECT_TRUE(g->elided);
  EXPECT_LE(g->rows[0].max.x, 120 + 1e-3f);
  EXPECT_GT(g->rows[0].max.x, 100);  // filled up to the width, not cut at a word
  const Glyph& last = g->rows[0].glyphs.back();
  EXPECT_EQ(face_of(last), "jakarta600");
  EXPECT_EQ(last.glyph_id, glyph_of("jakarta600", U'\u2026'));
  EXPECT_NE(g->rows[0].glyphs[g->rows[0].glyphs.size() - 2].glyph_id, glyph_of("jakarta600", U' '));
}

TEST_F(GuiLayout, TruncationLeavesAFittingTextAlone) {
  LayoutJob j = job("Finland", FontFamily::Jk600, 13);
  j.wrap.max_width = 120;
  j.wrap.max_rows = 1;
  j.wrap.break_anywhere = true;
  auto g = lay(j);
  ASSERT_EQ(g->rows.size(), 1u);
  EXPECT_FALSE(g->elided);
  EXPECT_EQ(g->rows[0].glyphs.size(), 7u);
  EXPECT_EQ(g->size().x, lay(job("Finland", FontFamily::Jk600, 13))->size().x);
}

TEST_F(GuiLayout, TruncationCutsAtTheFirstNewlineToo) {
  LayoutJob j = job("short\nsecond line", FontFamily::Jk600, 13);
  j.wrap.max_width = 200;
  j.wrap.max_rows = 1;
  j.wrap.break_anywhere = true;
  auto g = lay(j);
  ASSERT_EQ(g->rows.size(), 1u);
  EXPECT_TRUE(g->elided);
  EXPECT_EQ(g->rows[0].glyphs.size(), 6u);  // "short…"
}

TEST_F(GuiLayout, AlignmentHangsRowsAroundTheOrigin) {
  LayoutJob j = job("Traffic to your home country goes direct", FontFamily::Jk400, 13);
  j.wrap.max_width = 150;
  for (Align a : {Align::Left, Align::Center, Align::Right}) {
    j.halign = a;
    auto g = lay(j);
    ASSERT_GE(g->rows.size(), 2u);
    for (const auto& row : g->rows) {
      const float w = row.max.x - row.min.x;
      const float anchor = a == Align::Left ? row.min.x : a == Align::Center ? row.min.x + w / 2 : row.max.x;
      EXPECT_NEAR(anchor, 0, 0.51f) << "alignment " << static_cast<int>(a);
    }
  }
}

TEST_F(GuiLayout, CyrillicFallsThroughToManropeWithinOneRow) {
  auto g = lay(job("VPN Подключено 24", FontFamily::Jk400, 13));
  ASSERT_EQ(g->rows.size(), 1u);
  const auto& gl = g->rows[0].glyphs;
  ASSERT_EQ(gl.size(), 17u);
  EXPECT_EQ(face_of(gl[0]), "jakarta400");  // V
  EXPECT_EQ(face_of(gl[4]), "manrope400");  // П
  EXPECT_EQ(face_of(gl[3]), "jakarta400");   // a space keeps the face before it
  EXPECT_EQ(face_of(gl[14]), "manrope400");
  EXPECT_EQ(face_of(gl[15]), "jakarta400");  // 2
}

TEST_F(GuiLayout, MonoPriceTakesTheThinSpaceFromTheLastFallback) {
  auto g = lay(job("2\u2009390\u2009\u20BD", FontFamily::Mono700, 30));
  ASSERT_EQ(g->rows.size(), 1u);
  const auto& gl = g->rows[0].glyphs;
  ASSERT_EQ(gl.size(), 7u);
  EXPECT_EQ(face_of(gl[0]), "jbmono700");
  EXPECT_EQ(face_of(gl[1]), "dejavu");
  EXPECT_NE(gl[1].glyph_id, 0u);
  EXPECT_EQ(face_of(gl[2]), "jbmono700");
  EXPECT_EQ(face_of(gl[6]), "jbmono700");  // ₽
  // Thin spaces are narrower than the mono advance.
  EXPECT_LT(gl[2].x - gl[1].x, gl[3].x - gl[2].x);
}

TEST_F(GuiLayout, CacheKeySeesEveryField) {
  LayoutJob a = job("same", FontFamily::Jk400, 13);
  LayoutJob b = a;
  EXPECT_EQ(a.hash(), b.hash());
  b.sections[0].format.extra_letter_spacing = 0.1f;
  EXPECT_NE(a.hash(), b.hash());
  b = a;
  b.wrap.max_rows = 1;
  EXPECT_NE(a.hash(), b.hash());
  b = a;
  b.halign = Align::Right;
  EXPECT_NE(a.hash(), b.hash());
}

}  // namespace
}  // namespace tarnwell::gui::text
