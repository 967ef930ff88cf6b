/*
 * Hands out one line at a time, reading from the stream only when the framer holds no complete
 * line.
 */
#include "helper/transport/buffered_reader.h"

namespace tarnwell::helper::transport {

using tw::json::Line;

asio::awaitable<tw::Result<std::optional<Line>>> BufferedReader::next_line() {
  for (;;) {
    if (auto line = framer_->take()) {
      if (!*line) co_return std::unexpected(std::move(line->error()));
      co_return std::optional<Line>(std::move(**line));
    }
    // Reached only after take() has run dry, so buffered lines come out before the unfinished last
    // one. Once set, ended_ stops further reads.
    if (ended_) {
      auto last = framer_->finish();
      if (!last) co_return std::optional<Line>();
      if (!*last) co_return std::unexpected(std::move(last->error()));
      co_return std::optional<Line>(std::move(**last));
    }
    auto n = co_await half_.read_some(framer_->space());
    if (!n) co_return std::unexpected(std::move(n.error()));
    if (*n == 0) ended_ = true;
    else framer_->commit(*n);
  }
}

BufferedReader buffered_reader(ReadHalf half) { return BufferedReader(std::move(half)); }

}  // namespace tarnwell::helper::transport
