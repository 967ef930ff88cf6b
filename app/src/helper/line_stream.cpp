#include "helper/line_stream.h"

#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>

namespace tarnwell::helper {

tw::Result<std::pair<Stream, Stream>> split_stream(Stream stream) {
  asio::error_code error;
  const auto endpoint = stream.local_endpoint(error);
  if (error) return tw::fail(tw::Error(error.message(), error).context("split connection"));
  const int copy = ::dup(stream.native_handle());
  if (copy < 0) return tw::fail(tw::Error::last_os_error("split connection"));
  Stream writer(stream.get_executor());
  writer.assign(endpoint.protocol(), copy, error);
  if (error) {
    ::close(copy);
    return tw::fail(tw::Error(error.message(), error).context("split connection"));
  }
  return std::pair<Stream, Stream>(std::move(stream), std::move(writer));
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
    const auto space = framer_.space();
    auto read = stream_.async_read_some(asio::buffer(space.data(), space.size()),
                                        asio::experimental::as_tuple(asio::use_awaitable));
    auto [error, n] = co_await std::move(read);
    if (error == asio::error::eof) {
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
