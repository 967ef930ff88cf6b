#pragma once
// Text helpers of the routing rules: trimming of Unicode white space and ASCII-only case
// changes (every other character stays as it is).

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwell::routing {

// Without leading and trailing Unicode white space (malformed UTF-8 is never trimmed away).
std::string_view trim(std::string_view text);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
// Unicode scalar values in UTF-8 text; a malformed byte counts as one.
std::size_t char_count(std::string_view text);

}  // namespace tarnwell::routing
