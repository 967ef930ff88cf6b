#include "tarnwell/gui/text/glyph_atlas.h"

#include <algorithm>
#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace tarnwell::gui::text {

std::size_t GlyphAtlas::KeyHash::operator()(const Key& k) const {
  std::size_t h = k.glyph;
  h = h * 1000003u ^ k.face;
  h = h * 1000003u ^ k.size_64;
  h = h * 1000003u ^ k.subpixel;
  return h;
}

GlyphAtlas::GlyphAtlas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {
  clear();
}

void GlyphAtlas::clear() {
  std::fill(pixels_.begin(), pixels_.end(), 0);
  glyphs_.clear();
  cursor_x_ = 1, cursor_y_ = 1, shelf_height_ = 0;
  dirty_begin_ = 0, dirty_end_ = height_;
}

void GlyphAtlas::begin_frame() {
  if (overflowed_) {
    clear();
    overflowed_ = false;
  }
}

const AtlasGlyph* GlyphAtlas::get(const FontSet& fonts, FaceIndex face, std::uint32_t glyph_id, float pixel_size,
                                  int subpixel) {
  const Key key{face, glyph_id, static_cast<std::uint32_t>(std::lround(pixel_size * 64.0f)),
                static_cast<std::uint8_t>(subpixel)};
  if (auto it = glyphs_.find(key); it != glyphs_.end()) return &it->second;
  if (overflowed_) return nullptr;

  FT_Face ft = fonts.face(face).ft_face();
  // Unhinted outlines at the exact (fractional) size keep the designed shapes and spacing.
  FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(key.size_64), 72, 72);
  FT_Vector shift{static_cast<FT_Pos>(subpixel * 64 / subpixel_steps), 0};
  FT_Set_Transform(ft, nullptr, &shift);
  AtlasGlyph out;
  if (FT_Load_Glyph(ft, glyph_id, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
      FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
    const FT_Bitmap& bm = ft->glyph->bitmap;
    const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
    if (w > 0 && h > 0) {
      if (w + 2 > width_ || h + 2 > height_) return &glyphs_.emplace(key, out).first->second;
      if (cursor_x_ + w + 1 > width_) {
        cursor_x_ = 1;
        cursor_y_ += shelf_height_ + 1;
        shelf_height_ = 0;
      }
      if (cursor_y_ + h + 1 > height_) {
        overflowed_ = true;
        return nullptr;
      }
      for (int y = 0; y < h; ++y) {
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        std::copy(src, src + w, pixels_.begin() + (static_cast<std::ptrdiff_t>(cursor_y_ + y) * width_ + cursor_x_));
      }
      out.left = ft->glyph->bitmap_left;
      out.top = -ft->glyph->bitmap_top;
      out.width = w;
      out.height = h;
      const float iw = 1.0f / static_cast<float>(width_), ih = 1.0f / static_cast<float>(height_);
      out.uv0 = {static_cast<float>(cursor_x_) * iw, static_cast<float>(cursor_y_) * ih};
      out.uv1 = {static_cast<float>(cursor_x_ + w) * iw, static_cast<float>(cursor_y_ + h) * ih};
      dirty_begin_ = std::min(dirty_begin_, cursor_y_);
      dirty_end_ = std::max(dirty_end_, cursor_y_ + h);
      cursor_x_ += w + 1;
      shelf_height_ = std::max(shelf_height_, h);
    }
  }
  FT_Set_Transform(ft, nullptr, nullptr);
  return &glyphs_.emplace(key, out).first->second;
}

bool paint_galley(ImDrawList& list, GlyphAtlas& atlas, const FontSet& fonts, const Galley& galley, ImVec2 origin,
                  float pixels_per_point, std::optional<Color32> color) {
  const float ppp = pixels_per_point > 0 ? pixels_per_point : 1.0f;
  bool complete = true;
  list.PushTextureID(atlas.texture_id());
  for (const Row& row : galley.rows) {
    // Baselines on whole pixels, pens on quarter pixels.
    const float baseline_px = std::round((origin.y + row.baseline) * ppp);
    for (const Glyph& g : row.glyphs) {
      const float pen_px = (origin.x + g.x) * ppp;
      const float whole = std::floor(pen_px);
      int sub = static_cast<int>(std::lround((pen_px - whole) * GlyphAtlas::subpixel_steps));
      float base = whole;
      if (sub == GlyphAtlas::subpixel_steps) sub = 0, base += 1;
      const AtlasGlyph* ag = atlas.get(fonts, g.face, g.glyph_id, g.size * ppp, sub);
      if (!ag) {
        complete = false;
        continue;
      }
      if (ag->width == 0) continue;
      const ImVec2 p0{(base + static_cast<float>(ag->left)) / ppp, (baseline_px + static_cast<float>(ag->top)) / ppp};
      const ImVec2 p1{p0.x + static_cast<float>(ag->width) / ppp, p0.y + static_cast<float>(ag->height) / ppp};
      list.PrimReserve(6, 4);
      list.PrimRectUV(p0, p1, ag->uv0, ag->uv1, to_imgui(color ? *color : g.color));
    }
  }
  list.PopTextureID();
  return complete;
}

}  // namespace tarnwell::gui::text
