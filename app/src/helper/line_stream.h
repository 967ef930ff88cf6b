#pragma once
// The connection as the command loop uses it: one byte stream (a Unix socket of the
// service's pipe or a loopback TCP connection) split into a read half behind the line
// framer and a write half for the event writer.

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <asio/awaitable.hpp>

#include "helper/transport/socket.h"
#include "tw/json/line_reader.h"
#include "tw/result.h"

namespace tarnwell::helper {

using Stream = transport::Socket;

// Writes all of `line` (an event's line: the IPC's writes are whole lines); the write's
// error, or none. Taken by value: the coroutine runs after the caller's expression ends.
asio::awaitable<std::error_code> write_whole(Stream& stream, std::string line);

// Two handles on the one connection, so that the reader and the writer each own theirs.
tw::Result<std::pair<Stream, Stream>> split_stream(Stream stream);

// Complete lines from the read half. A wait for the next line may be cancelled (a read
// timeout) and taken up again: bytes of a partial line stay here. A line that passes the
// limit is reported as too long once its pending bytes pass it, never buffered whole.
class LineSource {
 public:
  explicit LineSource(Stream stream, std::size_t max_line = tw::json::MAX_LINE_BYTES)
      : stream_(std::move(stream)), framer_(max_line) {}

  // The next line, none at the end of the stream, or the read error (invalid UTF-8 too).
  asio::awaitable<tw::Result<std::optional<tw::json::Line>>> next();

 private:
  Stream stream_;
  tw::json::LineFramer framer_;
  bool ended_ = false;
};

}  // namespace tarnwell::helper
