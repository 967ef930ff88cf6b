#pragma once
// Text from the privileged side on its way into our log: it must stay on its one line and
// must not drive the terminal that shows the log.

#include <string>
#include <string_view>

namespace tarnwell::vpn {

// Backslashes doubled; line feed, carriage return, tab and NUL as \n, \r, \t, \0; every
// other control character (C0, DEL, C1) as \u{hex}. Anything else is kept.
std::string escape_log_text(std::string_view text);

}  // namespace tarnwell::vpn
