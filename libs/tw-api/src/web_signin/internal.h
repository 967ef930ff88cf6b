#pragma once
// Helpers shared by the files of the browser sign-in.

#include <string>
#include <string_view>

namespace tw_api::web_signin {

// Bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The target of a request's text: the second white-space-separated token of its first
// line, or "/" when there is none.
std::string request_target(std::string_view text);

}  // namespace tw_api::web_signin
