#pragma once
// Palettes, font families and the UI scale.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwell/gui/color.h"

namespace tarnwell::gui {

class Context;

struct Palette {
  static constexpr std::size_t size = 42;
  std::array<Color32, size> colors{};
  bool dark = false;

  Color32 operator[](std::size_t i) const { return colors.at(i); }
};

// Set from the command line ("--theme dark") before the window opens; read afterwards.
extern std::atomic<bool> DARK_THEME;

const Palette& dark_palette();
const Palette& light_palette();
// The dark palette when DARK_THEME is set, else the light one.
const Palette& palette();

enum class FontWeight : std::uint8_t { Regular = 0, SemiBold = 1, Bold = 2, ExtraBold = 3 };

// The text families of the theme plus the toolkit's own two.
enum class FontFamily : std::uint8_t { Jk400, Jk600, Jk700, Jk800, Mono400, Mono700, Proportional, Monospace };
inline constexpr std::size_t font_family_count = 8;
std::string_view family_name(FontFamily f);  // "jk400" ... "mono700", "proportional", "monospace"
std::optional<FontFamily> family_from_name(std::string_view name);

struct FontId {
  float size = 14.0f;
  FontFamily family = FontFamily::Proportional;
  friend bool operator==(const FontId&, const FontId&) = default;
};

FontId font(float size, FontWeight weight);

// Named font files and families as ordered fallback lists of those names. The bytes are
// borrowed (the embedded files live for the whole process) and must outlive the context.
struct FontDefinitions {
  std::vector<std::pair<std::string, std::span<const unsigned char>>> font_data;
  std::array<std::vector<std::string>, font_family_count> families;

  // The toolkit's defaults: DejaVu Sans as the face of both of its families, the last
  // fallback of every family.
  static FontDefinitions defaults();
  const std::vector<std::string>& family(FontFamily f) const { return families[static_cast<std::size_t>(f)]; }
  std::vector<std::string>& family(FontFamily f) { return families[static_cast<std::size_t>(f)]; }
};

// The definitions install_theme puts into the context: the ten embedded files and the
// families with their fallback chains.
FontDefinitions theme_font_definitions();

struct Margin {
  std::int8_t left = 0, right = 0, top = 0, bottom = 0;
  friend bool operator==(const Margin&, const Margin&) = default;
};

float ui_scale();
void set_ui_scale(float scale);

template <typename F>
decltype(auto) with_ui_scale(float scale, F&& step) {
  struct Restore {
    float previous;
    ~Restore() { set_ui_scale(previous); }
  } restore{ui_scale()};
  set_ui_scale(scale);
  return std::forward<F>(step)();
}

// Margins of 2 points or less stay as they are; others are scaled, rounded half away from
// zero and kept within -128..127.
Margin scaled_margin(std::int8_t left, std::int8_t right, std::int8_t top, std::int8_t bottom);
std::int8_t scale_margin_side(std::int8_t v, float scale);

// The scroll bars of the theme, floating over the content in the foreground colour, and
// the fade that scroll areas paint over hidden content.
struct ScrollStyle {
  float bar_width = 6, handle_min_length = 12, bar_inner_margin = 4, bar_outer_margin = 0;
  float floating_width = 2, floating_allocated_width = 0;
  float background_opacity_rest = 0, background_opacity_active = 0.4f, background_opacity_dragged = 0.7f;
  float handle_opacity_rest = 0, handle_opacity_active = 0.6f, handle_opacity_dragged = 1.0f;
  bool floating = true;
  bool foreground_color = true;
  float fade_strength = 0.8f;  // 0..1
  float fade_length = 20.0f;   // points
};
inline constexpr ScrollStyle scroll_style{};

// The text cursor of text fields: a stroke of this width in palette colour 0 (accent).
inline constexpr float text_cursor_width = 1.5f;
inline constexpr std::size_t text_cursor_palette_index = 0;

// Registers the fonts and families and sets the toolkit's visuals and style from the
// active palette. Called once before the first frame.
void install_theme(Context& ctx);

}  // namespace tarnwell::gui
