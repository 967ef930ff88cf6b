#pragma once
// Loaded font faces (FreeType for outlines, HarfBuzz for shaping) and the families as
// ordered fallback lists of faces.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwell/gui/theme.h"
#include "tw/result.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;
struct hb_font_t;

namespace tarnwell::gui::text {

// Vertical metrics in font units of one face.
struct FaceMetrics {
  int units_per_em = 1000;
  int ascender = 0;   // above the baseline, positive
  int descender = 0;  // below the baseline, negative
  int line_gap = 0;
};

class Face {
 public:
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  static tw::Result<std::unique_ptr<Face>> load(FT_LibraryRec_* library, std::string name,
                                                std::span<const unsigned char> bytes);

  const std::string& name() const { return name_; }
  const FaceMetrics& metrics() const { return metrics_; }
  std::uint32_t glyph_index(char32_t cp) const;  // 0 when the face lacks it
  bool has_glyph(char32_t cp) const { return glyph_index(cp) != 0; }
  FT_FaceRec_* ft_face() const { return ft_; }
  hb_font_t* hb_font() const { return hb_; }

  // Line height at a size: ascender - descender + line gap, scaled.
  float line_height(float size) const;
  float ascent(float size) const;
  float descent(float size) const;  // positive

 private:
  Face() = default;
  std::string name_;
  FaceMetrics metrics_;
  FT_FaceRec_* ft_ = nullptr;
  hb_font_t* hb_ = nullptr;
};

using FaceIndex = std::uint16_t;

class FontSet {
 public:
  FontSet();
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  // Loads every named file and resolves each family to faces; a family naming a file
  // that is not registered fails.
  static tw::Result<std::unique_ptr<FontSet>> create(const FontDefinitions& defs);

  const Face& face(FaceIndex i) const { return *faces_.at(i); }
  std::size_t face_count() const { return faces_.size(); }
  std::span<const FaceIndex> family(FontFamily f) const { return families_[static_cast<std::size_t>(f)]; }
  // Face names of a family in fallback order.
  std::vector<std::string> family_face_names(FontFamily f) const;

  // The first face of the family that has the code point; the family's first face when none has.
  FaceIndex face_for(FontFamily f, char32_t cp) const;
  bool family_has(FontFamily f, char32_t cp) const;

  FT_LibraryRec_* library() const { return library_; }

 private:
  FT_LibraryRec_* library_ = nullptr;
  std::vector<std::unique_ptr<Face>> faces_;
  std::array<std::vector<FaceIndex>, font_family_count> families_;
};

}  // namespace tarnwell::gui::text
