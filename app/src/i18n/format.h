#pragma once
// Positional placeholders {0}, {1}, ... in UI texts.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::i18n {

// Replaces {0} by args[0] everywhere, then {1} by args[1] in that result, and so on.
// Placeholders without an argument stay; extra arguments are ignored; braces have no escape.
std::string format_placeholders(std::string_view text, std::span<const std::string_view> args);
std::string format_placeholders(std::string_view text, std::initializer_list<std::string_view> args);
std::string format_placeholders(std::string_view text, const std::vector<std::string>& args);

}  // namespace tarnwell::i18n
