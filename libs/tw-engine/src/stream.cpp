// The halves of a direct TCP connection.
#include "tw_engine/stream.h"

#include <sys/socket.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/write.hpp>
#include <asio/use_awaitable.hpp>

namespace tw_engine::stream {

namespace {
tw::Error io_error(const asio::error_code& ec) { return tw::Error(ec.message(), ec); }
}  // namespace

asio::awaitable<ChunkResult> DirectReader::read_chunk() {
  Bytes buffer(65536);
  auto [ec, n] = co_await socket_->async_read_some(asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
  if (ec == asio::error::eof) co_return std::optional<Bytes>{};
  if (ec) co_return tw::fail(io_error(ec));
  if (n == 0) co_return std::optional<Bytes>{};
  buffer.resize(n);
  co_return std::optional<Bytes>(std::move(buffer));
}

DirectWriter::~DirectWriter() {
  if (!shut_ && socket_ && socket_->is_open()) ::shutdown(socket_->native_handle(), SHUT_WR);
}

asio::awaitable<tw::Status> DirectWriter::write_all(Bytes chunk) {
  std::size_t done = 0;
  while (done < chunk.size()) {
    auto [ec, n] = co_await socket_->async_write_some(asio::buffer(chunk.data() + done, chunk.size() - done),
                                                      asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return tw::fail(io_error(ec));
    if (n == 0) co_return tw::fail(tw::Error("write zero", std::make_error_code(std::errc::io_error)));
    done += n;
  }
  co_return tw::Status{};
}

asio::awaitable<tw::Status> DirectWriter::shutdown() {
  asio::error_code ec;
  socket_->shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec && ec != asio::error::not_connected) co_return tw::fail(io_error(ec));
  shut_ = true;
  co_return tw::Status{};
}

RelayHalves split(asio::ip::tcp::socket socket) {
  auto shared = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
  return RelayHalves{std::make_unique<DirectReader>(shared), std::make_unique<DirectWriter>(shared)};
}

}  // namespace tw_engine::stream
