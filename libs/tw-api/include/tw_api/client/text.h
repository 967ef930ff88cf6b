#pragma once
// The text helpers of the client: query values, the base URL list, and telling a
// failure to connect from other transport failures by its text (for the log and the
// tests; whether a POST may go to the next host is the transport's word, ApiError::unsent).

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tw_api::client {

// Lower-case phrases of which one appears in the text of every connect-stage failure:
// name resolution, a refused or unreachable connection, a connect timeout.
inline constexpr std::array<std::string_view, 8> CONNECT_FAILURE_PHRASES = {
    "host not found", "resolve",          "connection failed", "connection refused",
    "unreachable",    "timeout: connect", "connect timeout",   "timed out connecting"};

// True when the text, lower-cased, holds one of CONNECT_FAILURE_PHRASES.
bool is_connect_failure(std::string_view text);

// Percent-encoding of a query value: A-Z a-z 0-9 - . _ ~ stay, every other byte becomes
// %XX with upper-case hex digits.
std::string url_encode(std::string_view text);

// Trailing slashes removed, empty entries and repeats dropped (the first one stays).
std::vector<std::string> normalize_base_urls(const std::vector<std::string>& urls);

}  // namespace tw_api::client
