#pragma once
// The hand-drawn controls every screen uses instead of the toolkit's stock widgets. Each is
// a free function called once per frame; none keeps state beyond what the toolkit keeps
// under its id (text-edit cursor, toggle animation).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwell/gui/region.h"
#include "tarnwell/gui/theme.h"
#include "tarnwell/gui/widgets/chip_style.h"

namespace tarnwell::gui::widgets {

enum class ButtonKind : std::uint8_t { Accent = 0, Outline = 1, Ghost = 2, Light = 3, Danger = 4 };
enum class ButtonSize : std::uint8_t { Small = 0, Medium = 1, Large = 2 };

struct TextFieldOptions {
  std::optional<std::string> icon;
  std::string placeholder;
  std::uint64_t rows = 0;  // 0: single line
  float height = 44;       // single-line height, scaled by the caller
  float corner_radius = 12;
  float font_size = 14;
  float inset = 14;
  bool mono = false;
  bool password = false;
  bool alt_background = false;
  bool error = false;
};

// The element at the right end of an action row.
struct RowTrailing {
  enum class Kind : std::uint8_t { Chevron = 0, Toggle = 1, Icon = 2, Nothing = 3 };
  Kind kind = Kind::Chevron;
  bool on = false;   // Toggle
  std::string icon;  // Icon

  static RowTrailing chevron() { return {}; }
  static RowTrailing toggle(bool on) { return {Kind::Toggle, on, {}}; }
  static RowTrailing icon_named(std::string name) { return {Kind::Icon, false, std::move(name)}; }
  static RowTrailing nothing() { return {Kind::Nothing, false, {}}; }
};

// Paints a named icon tinted into a square through the context's icon painter. Without
// one, the two chevrons are drawn as strokes and other names draw nothing.
void paint_icon(const Painter& painter, std::string_view name, const Rect& square, Color32 tint);

// Colour helpers of the controls: c x 0.5 + 0.5 on every channel, and a channel-wise mix.
Color32 half_strength(Color32 c);
Color32 mix(Color32 a, Color32 b, float t);

Response click_area(Region& region, float width, float height);
Response back_button(Region& region);
Response button(Region& region, std::string_view text, ButtonKind kind, ButtonSize size,
                std::optional<std::string_view> icon, bool fill_width, bool enabled);
Response primary_button(Region& region, std::string_view text, std::optional<std::string_view> leading_icon,
                        std::optional<std::string_view> trailing_icon, bool enabled, bool busy);
ImVec2 chip_size(Region& region, std::string_view text, bool has_icon);
void paint_chip(Region& region, const Rect& rect, std::string_view text, ChipStyle style,
                std::optional<std::string_view> icon);
Response chip(Region& region, std::string_view text, ChipStyle style);
TextEditResponse text_field(Region& region, ImGuiID id, std::string& buffer, float width, const TextFieldOptions& options);
void status_dot(const Painter& painter, float cx, float cy, float diameter, bool selected, bool solid);
void spinner(Region& region, ImVec2 centre, float radius, float stroke_width, Color32 color);
// True when the back button was clicked in this frame.
bool page_header(Region& region, std::string_view title, float title_size);

// Fill and label colours of a chip style.
struct ChipColors {
  Color32 fill, label;
  std::optional<Color32> outline;
};
ChipColors chip_colors(ChipStyle style);

}  // namespace tarnwell::gui::widgets

namespace tarnwell::gui::screens::account {

// A settings-style list row: icon badge, title, optional detail and a trailing element.
Response action_row(Region& region, float width, std::string_view icon, std::string_view title,
                    std::optional<std::string_view> detail, widgets::ChipStyle badge, const widgets::RowTrailing& trailing);

}  // namespace tarnwell::gui::screens::account
