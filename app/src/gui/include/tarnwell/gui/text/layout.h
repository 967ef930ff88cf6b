#pragma once
// Text layout: a job (text, format sections, wrapping, alignment) becomes a galley of
// rows of positioned glyphs.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "tarnwell/gui/color.h"
#include "tarnwell/gui/text/font_set.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::text {

enum class Align : std::uint8_t { Left = 0, Center = 1, Right = 2 };

struct TextFormat {
  FontId font;
  float extra_letter_spacing = 0.0f;  // points added after each letter; negative tightens
  std::optional<float> line_height;   // points; absent = the face's own
  Color32 color = Color32::white();
  friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

struct Section {
  std::size_t byte_start = 0, byte_end = 0;  // into LayoutJob::text
  TextFormat format;
  friend bool operator==(const Section&, const Section&) = default;
};

struct TextWrapping {
  float max_width = std::numeric_limits<float>::infinity();
  std::size_t max_rows = std::numeric_limits<std::size_t>::max();
  bool break_anywhere = false;
  std::string overflow_character = "\xE2\x80\xA6";  // "…"; empty = cut without a mark
  friend bool operator==(const TextWrapping&, const TextWrapping&) = default;
};

struct LayoutJob {
  std::string text;
  std::vector<Section> sections;
  TextWrapping wrap;
  Align halign = Align::Left;
  bool round_output_to_pixels = true;

  void append(std::string_view s, const TextFormat& format);
  std::uint64_t hash() const;
  friend bool operator==(const LayoutJob&, const LayoutJob&) = default;
};

struct Glyph {
  float x = 0;  // pen position in points relative to the galley origin
  std::uint32_t glyph_id = 0;
  FaceIndex face = 0;
  float size = 0;  // points
  Color32 color;
  std::uint32_t byte_offset = 0;  // of its cluster in the job's text
};

struct Row {
  ImVec2 min, max;  // relative to the galley origin (x may be negative for centred/right jobs)
  float baseline = 0;  // y of the baseline, relative to the galley origin
  float ascent = 0;    // of the row's tallest format
  std::vector<Glyph> glyphs;
  bool ends_with_newline = false;
  bool elided = false;  // cut with the overflow character
};

struct Galley {
  std::vector<Row> rows;
  ImVec2 min{0, 0}, max{0, 0};  // bounding box relative to the origin the job is painted at
  bool elided = false;

  ImVec2 size() const { return {max.x - min.x, max.y - min.y}; }
  bool empty() const { return rows.empty(); }
};

// Lays out the job. pixels_per_point only matters for rounding the output to pixels.
std::shared_ptr<const Galley> lay_out(const FontSet& fonts, const LayoutJob& job, float pixels_per_point);

}  // namespace tarnwell::gui::text
