#pragma once
// The text of a gzip stream (RFC 1952; members one after another are joined), decoded
// only up to a limit so that a small body cannot unpack into unbounded memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::backend {

// The unpacked bytes when they are well-formed UTF-8 of at most `limit` bytes; none when
// the stream is damaged, truncated, followed by other bytes, too large or not UTF-8.
std::optional<std::string> gunzip_text(std::string_view body, std::size_t limit);

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_utf8(std::string_view text);

}  // namespace tarnwell::backend
