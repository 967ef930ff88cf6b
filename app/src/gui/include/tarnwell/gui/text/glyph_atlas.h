#pragma once
// Rasterised glyphs packed into one coverage texture. Glyphs are rendered at their exact
// pixel size with a quarter-pixel horizontal offset; rows are snapped to whole pixels.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "tarnwell/gui/color.h"
#include "tarnwell/gui/text/font_set.h"
#include "tarnwell/gui/text/layout.h"

namespace tarnwell::gui::text {

struct AtlasGlyph {
  // Pixel box relative to the pen position at the baseline (y down); empty for blanks.
  int left = 0, top = 0, width = 0, height = 0;
  ImVec2 uv0, uv1;
};

class GlyphAtlas {
 public:
  static constexpr int subpixel_steps = 4;

  explicit GlyphAtlas(int width = 2048, int height = 2048);

  // Rasterises on first use. Returns nullptr when the atlas is full; the atlas then
  // starts over at the next begin_frame and asks for another frame.
  const AtlasGlyph* get(const FontSet& fonts, FaceIndex face, std::uint32_t glyph_id, float pixel_size,
                        int subpixel);

  // Called once per frame before anything is drawn.
  void begin_frame();
  bool wants_repaint() const { return overflowed_; }

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }  // one coverage byte per pixel
  // Rows [dirty_begin, dirty_end) changed since the renderer last uploaded.
  bool dirty() const { return dirty_begin_ < dirty_end_; }
  int dirty_begin() const { return dirty_begin_; }
  int dirty_end() const { return dirty_end_; }
  void mark_uploaded() { dirty_begin_ = height_, dirty_end_ = 0; }

  ImTextureID texture_id() const { return texture_; }
  void set_texture_id(ImTextureID id) { texture_ = id; }
  std::size_t glyph_count() const { return glyphs_.size(); }

 private:
  struct Key {
    FaceIndex face;
    std::uint32_t glyph;
    std::uint32_t size_64;  // pixel size in 1/64 pixel
    std::uint8_t subpixel;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  void clear();

  int width_, height_;
  std::vector<std::uint8_t> pixels_;
  std::unordered_map<Key, AtlasGlyph, KeyHash> glyphs_;
  int cursor_x_ = 1, cursor_y_ = 1, shelf_height_ = 0;
  int dirty_begin_ = 0, dirty_end_ = 0;
  bool overflowed_ = false;
  ImTextureID texture_ = nullptr;
};

// Adds the galley's glyphs as textured quads to the draw list at origin (points). A
// colour given here replaces the sections' colours. Returns false when a glyph did not
// fit into the atlas this frame.
bool paint_galley(ImDrawList& list, GlyphAtlas& atlas, const FontSet& fonts, const Galley& galley, ImVec2 origin,
                  float pixels_per_point, std::optional<Color32> color = std::nullopt);

}  // namespace tarnwell::gui::text
