#pragma once
// Text handling of the router's rule lists: full Unicode case mappings and trimming of
// Unicode white space, on UTF-8. Bytes that are not valid UTF-8 pass through unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace tw_engine::router_text {

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
std::string_view trim(std::string_view text);
// Number of code points (an invalid byte counts as one).
std::size_t char_count(std::string_view text);
// Latin-1 bytes, one character each, as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace tw_engine::router_text
