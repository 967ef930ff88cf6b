#pragma once
// Line framing of the IPC stream: one JSON message per line. Pure framing over a byte
// source: LineFramer cuts lines out of an 8 KiB buffer that the caller fills (by Asio or
// anything else); LineReader drives it with a read function injected by the caller.
//
// A line is what precedes a line feed, without a carriage return directly before it;
// bytes after the last line feed form a last line at the end of the stream. A line that
// grows past the limit is refused as soon as its pending bytes pass it (Line::too_long)
// and the rest of it, up to and including its line feed, is dropped, so a never-ending
// line costs at most the limit in memory.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tw/result.h"

namespace tw::json {

inline constexpr std::size_t MAX_LINE_BYTES = 16'777'216;
inline constexpr std::size_t kLineBufferBytes = 8'192;

struct Line {
  std::string text;       // empty when too_long
  bool too_long = false;  // the line passed the limit and was dropped

  bool operator==(const Line&) const = default;
};

class LineFramer {
 public:
  explicit LineFramer(std::size_t max_line = MAX_LINE_BYTES) : max_(max_line) {}

  // The free part of the buffer to read into; then commit() what was read. Drain take()
  // until it gives nullopt before asking for space again.
  std::span<char> space();
  void commit(std::size_t n);
  // The next complete line of what was committed; nullopt when more bytes are needed. A
  // line that is not UTF-8 is an error ("stream did not contain valid UTF-8").
  std::optional<tw::Result<Line>> take();
  // At the end of the stream: the pending bytes as a last line, or nullopt.
  std::optional<tw::Result<Line>> finish();

 private:
  tw::Result<Line> complete(std::string text);

  std::size_t max_;
  std::array<char, kLineBufferBytes> buf_{};
  std::size_t begin_ = 0, end_ = 0;
  std::string pending_;
  bool discarding_ = false;
};

// Reads into the span; returns the number of bytes read, 0 at the end of the stream, or
// an error. After an error (a read timeout, say) reading may go on: a partial line stays.
using ReadSome = std::function<tw::Result<std::size_t>(std::span<char>)>;

class LineReader {
 public:
  explicit LineReader(ReadSome read, std::size_t max_line = MAX_LINE_BYTES)
      : read_(std::move(read)), framer_(max_line) {}

  // The next line, nullopt at the end of the stream, or the read error.
  tw::Result<std::optional<Line>> next();

 private:
  ReadSome read_;
  LineFramer framer_;
  bool ended_ = false;
};

// Removes every trailing character with the Unicode White_Space property.
std::string_view trim_trailing_whitespace(std::string_view line);

}  // namespace tw::json
