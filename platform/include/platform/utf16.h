#pragma once
// UTF-8 and UTF-16 texts: the one conversion behind every Windows call that takes or gives
// a wide text. Bytes that are not UTF-8, and lone surrogates, become U+FFFD.
#include <string>
#include <string_view>

namespace platform {

std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace platform
