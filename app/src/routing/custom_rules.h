#pragma once
// The checks of a custom entry typed by the user before it is stored.

#include <string_view>

namespace tarnwell::routing {

// A domain name of at least two labels, or "*." and at least one label; no space, "/",
// ":" or stray "*"; no empty label and none that begins or ends with "-"; 1 to 253
// characters after trimming.
bool is_valid_custom_domain(std::string_view entry);

// A dotted IPv4 address with an optional canonical prefix length 0 to 32.
bool parse_cidr(std::string_view entry);

}  // namespace tarnwell::routing
