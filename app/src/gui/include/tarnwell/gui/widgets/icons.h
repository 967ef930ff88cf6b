#pragma once
// Icons and flags: SVG documents compiled into the executable, rasterised by the
// context's image loader at the exact pixel size they are drawn at and kept per URI and
// size, so each is rasterised once per size.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnwell/gui/color.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::widgets {

// The document of an icon name, or nothing for a name the table lacks. "brand" has a
// light and a dark variant.
std::optional<std::span<const unsigned char>> icon_document(std::string_view name, bool dark = false);
// The document of a flag by its lower-case code.
std::optional<std::span<const unsigned char>> flag_document(std::string_view code);
// Every icon name and every flag code, in table order.
std::span<const std::string_view> icon_names();
std::span<const std::string_view> flag_codes();

// An image to paint: its URI in the image loader, the bytes registered under it, the
// tint its pixels are multiplied by and the corner radius of the painted rectangle.
struct ImageSource {
  std::string uri;
  std::span<const unsigned char> bytes;
  Color32 tint = Color32::white();
  float corner_radius = 0;
};

// Paints the source over the rectangle, rounded to whole physical pixels and rasterised
// at exactly that size.
void svg_image(const ImageSource& source, const Region& region, const Rect& rect);

// The named icon filling the rectangle, multiplied by the tint (white keeps the document's
// own colours). An unknown name draws nothing.
void icon(const Region& region, std::string_view name, const Rect& rect, Color32 tint);

// The flag of a code centred on the point, 4:3 at the given width, with rounded corners
// and a hairline edge; an unknown code shows the code itself.
void flag(const Region& region, std::string_view code, float cx, float cy, float width);
// The flag's corner radius at a width, at the current UI scale.
float flag_corner_radius(float width);

}  // namespace tarnwell::gui::widgets
