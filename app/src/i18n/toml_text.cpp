#include "i18n/toml_text.h"

#include <fmt/format.h>

namespace tarnwell::i18n {

tw::Result<toml::table> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return tw::fail(fmt::format("{} at line {} column {}", e.description(), at.line, at.column));
  }
}

}  // namespace tarnwell::i18n
