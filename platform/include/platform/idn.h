#pragma once
// Internationalised domain names in their ASCII form (IdnToAscii). Windows builds only;
// the Linux build converts with libidn2 where it needs to.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The A-label form of a UTF-8 domain name ("bücher.de" → "xn--bcher-kva.de"); an ASCII
// name comes back as it is. Nothing when the name is not a valid IDN.
std::optional<std::string> idn_to_ascii(std::string_view utf8_name);

}  // namespace platform
