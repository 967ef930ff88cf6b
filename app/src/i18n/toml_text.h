#pragma once
// TOML text to a document for the table readers, with the place of a syntax error.

#include <string_view>

#include <toml++/toml.h>

#include "tw/result.h"

namespace tarnwell::i18n {

// A syntax error reads "<what> at line L column C".
tw::Result<toml::table> parse_toml(std::string_view text);

}  // namespace tarnwell::i18n
