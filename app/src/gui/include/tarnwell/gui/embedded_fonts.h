#pragma once
// Font files compiled into the executable at build time.
#include <span>
#include <string_view>

namespace tarnwell::gui::embedded {

struct EmbeddedFont {
  std::string_view name;  // "jakarta400", "manrope600", "jbmono700", "dejavu", ...
  std::span<const unsigned char> bytes;
};

std::span<const EmbeddedFont> fonts();

}  // namespace tarnwell::gui::embedded
