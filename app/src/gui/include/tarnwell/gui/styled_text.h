#pragma once
// The one text value of the GUI: a run of text with its family, size, colour and spacing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tarnwell/gui/color.h"
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/text/layout.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui {

using HAlign = text::Align;
enum class HAnchor : std::uint8_t { Left = 0, Center = 1, Right = 2 };
enum class VAnchor : std::uint8_t { Top = 0, Center = 1, Bottom = 2 };

struct StyledText {
  std::string text;
  FontFamily family = FontFamily::Jk400;
  float size = 14.0f;
  Color32 color;
  float letter_spacing = 0.0f;
  std::optional<float> line_height;
  std::optional<float> max_width;
  bool truncate = false;
  HAlign align = HAlign::Left;

  StyledText() = default;
  StyledText(std::string text, FontFamily family, float size, Color32 color, float letter_spacing = 0.0f)
      : text(std::move(text)), family(family), size(size), color(color), letter_spacing(letter_spacing) {}

  text::LayoutJob layout_job() const;
  std::shared_ptr<const text::Galley> lay_out(Context& ctx) const;
  Response show(Region& region) const;
  Rect paint_at(const Region& region, float x, float y, HAnchor h, VAnchor v) const;

  StyledText mono(bool bold) const;
  // max(w, 10 x UI scale), so a text never wraps at a width of zero.
  StyledText with_max_width(float w) const;
  StyledText truncated_at(float w) const;
  StyledText aligned(HAlign a) const;
  StyledText with_line_height(float h) const;
  StyledText upper_case() const;  // Unicode upper case, Cyrillic included
};

// Unicode upper case of UTF-8 text (simple case mapping).
std::string to_upper_utf8(std::string_view s);

}  // namespace tarnwell::gui
