#pragma once
// The line reader over a received stream: an 8 KiB buffer cut into lines by the codec's
// framer (the limit, the carriage return, the UTF-8 check are the framer's).

#include <cstddef>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "helper/transport/halves.h"
#include "tw/json/line_reader.h"
#include "tw/result.h"

namespace tarnwell::helper::transport {

class BufferedReader {
 public:
  explicit BufferedReader(ReadHalf half, std::size_t max_line = tw::json::MAX_LINE_BYTES)
      : half_(std::move(half)), framer_(std::make_unique<tw::json::LineFramer>(max_line)) {}

  // The next line without its line end, nullopt at the end of the stream, or the read
  // error. A wait for a line that is cancelled (a timeout) loses nothing: the bytes of a
  // partial line stay, and the next call goes on with them.
  asio::awaitable<tw::Result<std::optional<tw::json::Line>>> next_line();

 private:
  ReadHalf half_;
  std::unique_ptr<tw::json::LineFramer> framer_;  // its 8 KiB buffer stays put when moved
  bool ended_ = false;
};

BufferedReader buffered_reader(ReadHalf half);

}  // namespace tarnwell::helper::transport
