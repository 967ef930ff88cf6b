#pragma once
// White space as Unicode defines it (the White_Space property: U+0009 to U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000),
// matched on UTF-8 bytes: malformed bytes are never white space and never trimmed away.

#include <cstddef>
#include <string_view>

namespace tw {

// The byte length of the white space character `text` begins with, or 0.
std::size_t white_space_prefix(std::string_view text);
// The byte length of the white space character `text` ends with, or 0.
std::size_t white_space_suffix(std::string_view text);

std::string_view trim_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);

}  // namespace tw
