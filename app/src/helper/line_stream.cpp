/*
 * Sends whole lines to a byte stream and cuts incoming bytes into lines. The reader hands out what
 * the framer already holds before it reads again, so one read that brings several lines serves
 * several calls. Once the stream ends it is not read any more, and the framer's remainder is taken
 * instead.
 */
#include "helper/line_stream.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "helper/transport/io_error.h"

namespace tarnwell::helper {

asio::awaitable<std::error_code> write_whole(Stream& stream, std::string line) {
  auto write = asio::async_write(stream, asio::buffer(line), asio::experimental::as_tuple(asio::use_awaitable));
  auto [error, n] = co_await std::move(write);
  (void)n;  // all of it unless there is an error
  co_return error;
}

asio::awaitable<tw::Result<std::optional<tw::json::Line>>> LineSource::next() {
  for (;;) {
    if (auto line = framer_.take()) {
      if (!*line) co_return tw::fail(std::move(line->error()));
      co_return std::optional<tw::json::Line>(std::move(**line));
    }
    if (ended_) {
      auto last = framer_.finish();
      if (!last) co_return std::optional<tw::json::Line>();
      if (!*last) co_return tw::fail(std::move(last->error()));
      co_return std::optional<tw::json::Line>(std::move(**last));
    }
    // The bytes land directly in the framer's memory and count only after commit(), so a read that
    // throws leaves the partial line as it was.
    const auto space = framer_.space();
    auto read = stream_.async_read_some(asio::buffer(space.data(), space.size()),
                                        asio::experimental::as_tuple(asio::use_awaitable));
    auto [error, n] = co_await std::move(read);
    // Tested before other errors, because the end is a normal result.
    if (transport::detail::end_of_stream(error)) {
      ended_ = true;
      continue;
    }
    // A cancelled read took nothing from the stream; let the cancel go on up.
    if (error == asio::error::operation_aborted) throw asio::system_error(error);
    if (error) co_return tw::fail(tw::Error(error.message(), error));
    framer_.commit(n);
  }
}

}  // namespace tarnwell::helper
