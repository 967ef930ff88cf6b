#pragma once
// Icon and flag documents compiled into the executable at build time.
#include <span>
#include <string_view>

namespace tarnwell::gui::embedded {

struct EmbeddedFile {
  std::string_view name;  // "zap", "ru", "gb-eng", ...
  std::span<const unsigned char> bytes;
};

// Sorted by name.
std::span<const EmbeddedFile> line_icons();  // the stock line icons, drawn in currentColor
std::span<const EmbeddedFile> flags();       // 4:3 flags by lower-case code

}  // namespace tarnwell::gui::embedded
