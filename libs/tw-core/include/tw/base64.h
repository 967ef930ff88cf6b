#pragma once
// Base64 with the standard alphabet and padding (RFC 4648 section 4), and the URL-safe
// alphabet without padding (section 5) for tokens in URLs.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::base64 {

std::string encode(std::span<const unsigned char> bytes);
std::string encode(std::string_view bytes);
std::string encode_url(std::span<const unsigned char> bytes);

// Standard alphabet with canonical padding only; anything else is nothing. The one
// decoder of the tree: every reader of base64 goes through it.
std::optional<std::string> decode(std::string_view text);
// Keys as people paste them: either alphabet ("-" and "_" read as "+" and "/"), padding
// optional; still canonical only (zero trailing bits, no stray "=").
std::optional<std::string> decode_any_alphabet(std::string_view text);

}  // namespace tw::base64
