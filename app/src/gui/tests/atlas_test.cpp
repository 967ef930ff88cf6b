#include "tarnwell/gui/text/glyph_atlas.h"

#include <gtest/gtest.h>

#include "tarnwell/gui/text/font_set.h"

namespace tarnwell::gui::text {
namespace {

TEST(GuiGlyphAtlas, StartsOverAfterAFrameThatOverflowed) {
  auto set = FontSet::create(theme_font_definitions());
  ASSERT_TRUE(set) << set.error().report();
  const FontSet& fonts = **set;
  const FaceIndex face = fonts.family(FontFamily::Jk800).front();
  const std::uint32_t m = fonts.face(face).glyph_index(U'M');
  GlyphAtlas atlas(96, 96);

  const AtlasGlyph* first = atlas.get(fonts, face, m, 40, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_GT(first->width, 20);
  EXPECT_EQ(atlas.get(fonts, face, m, 40, 0), first);  // cached
  // Each quarter-pixel offset and size is its own bitmap.
  const AtlasGlyph* shifted = atlas.get(fonts, face, m, 40, 2);
  ASSERT_NE(shifted, nullptr);
  EXPECT_NE(shifted, first);
  const AtlasGlyph* overflow = nullptr;
  for (float size = 41; size < 60 && (overflow = atlas.get(fonts, face, m, size, 0)); size += 1) {
  }
  EXPECT_EQ(overflow, nullptr);
  EXPECT_TRUE(atlas.wants_repaint());
  atlas.begin_frame();
  EXPECT_FALSE(atlas.wants_repaint());
  EXPECT_EQ(atlas.glyph_count(), 0u);
  ASSERT_NE(atlas.get(fonts, face, m, 55, 0), nullptr);
  EXPECT_TRUE(atlas.dirty());
}

TEST(GuiGlyphAtlas, BlankGlyphsTakeNoSpace) {
  auto set = FontSet::create(theme_font_definitions());
  ASSERT_TRUE(set);
  const FontSet& fonts = **set;
  const FaceIndex face = fonts.family(FontFamily::Jk400).front();
  GlyphAtlas atlas(64, 64);
  const AtlasGlyph* space = atlas.get(fonts, face, fonts.face(face).glyph_index(U' '), 13, 0);
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->width, 0);
  EXPECT_EQ(space->height, 0);
}

}  // namespace
}  // namespace tarnwell::gui::text
