#pragma once
// What the build compiles into the client: the two API base URLs (primary, fallback)
// and the root certificates that a server's chain must end in.

#include <string>
#include <string_view>
#include <vector>

namespace tw_api::client {

// Primary first. Each an HTTPS origin followed by "/api".
std::vector<std::string> compiled_base_urls();

// The PEM bundle of the build machine's public root certificates.
std::string_view compiled_roots();

}  // namespace tw_api::client
