#include "tarnwell/gui/text/font_set.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>

#include <fmt/format.h>

namespace tarnwell::gui::text {

Face::~Face() {
  if (hb_) hb_font_destroy(hb_);
  if (ft_) FT_Done_Face(ft_);
}

tw::Result<std::unique_ptr<Face>> Face::load(FT_LibraryRec_* library, std::string name,
                                             std::span<const unsigned char> bytes) {
  if (bytes.empty()) return tw::fail(fmt::format("font {} has no data", name));
  std::unique_ptr<Face> face(new Face());
  face->name_ = std::move(name);
  if (FT_Error e = FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face->ft_))
    return tw::fail(fmt::format("font {} is not readable (FreeType error {})", face->name_, e));
  FT_Face ft = face->ft_;
  if (!FT_IS_SCALABLE(ft)) return tw::fail(fmt::format("font {} is not scalable", face->name_));
  FT_Select_Charmap(ft, FT_ENCODING_UNICODE);

  // Typographic metrics when the face asks for them (USE_TYPO_METRICS), else hhea.
  face->metrics_.units_per_em = ft->units_per_EM;
  face->metrics_.ascender = ft->ascender;
  face->metrics_.descender = ft->descender;
  face->metrics_.line_gap = ft->height - (ft->ascender - ft->descender);
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2)); os2 && (os2->fsSelection & (1 << 7))) {
    face->metrics_.ascender = os2->sTypoAscender;
    face->metrics_.descender = os2->sTypoDescender;
    face->metrics_.line_gap = os2->sTypoLineGap;
  }
  if (face->metrics_.line_gap < 0) face->metrics_.line_gap = 0;

  // HarfBuzz shapes in font units; callers scale by size / units_per_em, so any size,
  // fractional ones included, shapes the same way.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* hb_face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  face->hb_ = hb_font_create(hb_face);
  hb_face_destroy(hb_face);
  hb_font_set_scale(face->hb_, face->metrics_.units_per_em, face->metrics_.units_per_em);
  return face;
}

std::uint32_t Face::glyph_index(char32_t cp) const { return FT_Get_Char_Index(ft_, cp); }

float Face::line_height(float size) const {
  return static_cast<float>(metrics_.ascender - metrics_.descender + metrics_.line_gap) * size /
         static_cast<float>(metrics_.units_per_em);
}
float Face::ascent(float size) const {
  return static_cast<float>(metrics_.ascender) * size / static_cast<float>(metrics_.units_per_em);
}
float Face::descent(float size) const {
  return static_cast<float>(-metrics_.descender) * size / static_cast<float>(metrics_.units_per_em);
}

FontSet::FontSet() = default;

FontSet::~FontSet() {
  faces_.clear();
  if (library_) FT_Done_FreeType(library_);
}

tw::Result<std::unique_ptr<FontSet>> FontSet::create(const FontDefinitions& defs) {
  std::unique_ptr<FontSet> set(new FontSet());
  if (FT_Error e = FT_Init_FreeType(&set->library_)) return tw::fail(fmt::format("FreeType error {}", e));
  for (const auto& [name, bytes] : defs.font_data) {
    auto face = Face::load(set->library_, name, bytes);
    if (!face) return tw::fail(face.error().context("load the fonts"));
    set->faces_.push_back(std::move(*face));
  }
  for (std::size_t f = 0; f < font_family_count; ++f) {
    for (const auto& name : defs.families[f]) {
      auto it = std::find_if(set->faces_.begin(), set->faces_.end(), [&](const auto& face) { return face->name() == name; });
      if (it == set->faces_.end())
        return tw::fail(fmt::format("family {} names the unknown font {}", family_name(static_cast<FontFamily>(f)), name));
      set->families_[f].push_back(static_cast<FaceIndex>(it - set->faces_.begin()));
    }
    if (set->families_[f].empty() && !set->faces_.empty()) set->families_[f].push_back(0);
  }
  if (set->faces_.empty()) return tw::fail("no fonts");
  return set;
}

std::vector<std::string> FontSet::family_face_names(FontFamily f) const {
  std::vector<std::string> names;
  for (FaceIndex i : family(f)) names.push_back(faces_[i]->name());
  return names;
}

FaceIndex FontSet::face_for(FontFamily f, char32_t cp) const {
  auto list = family(f);
  for (FaceIndex i : list)
    if (faces_[i]->has_glyph(cp)) return i;
  return list.front();
}

bool FontSet::family_has(FontFamily f, char32_t cp) const {
  for (FaceIndex i : family(f))
    if (faces_[i]->has_glyph(cp)) return true;
  return false;
}

}  // namespace tarnwell::gui::text
