#pragma once
// The servers whose mock connects fail, from TARNWELL_MOCK_FAIL: names separated by ",",
// each trimmed of white space; "*" fails every connect.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::vpn {

// Empty names are dropped; no value, or one that is not UTF-8, gives an empty list.
std::vector<std::string> parse_fail_list(std::optional<std::string_view> value);
std::vector<std::string> fail_list_from_environment();

// True when the connect to `server` is to fail: an entry equals it exactly, or is "*".
bool listed_to_fail(const std::vector<std::string>& fail_list, std::string_view server);

}  // namespace tarnwell::vpn
