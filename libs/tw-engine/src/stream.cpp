// The halves of a direct TCP connection.
#include "tw_engine/stream.h"

#include "os_calls.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/redirect_error.hpp>
#include <asio/write.hpp>
#include <asio/use_awaitable.hpp>

#include "tw_proto/tls/stream.h"

namespace tw_engine::stream {

namespace {
tw::Error io_error(const asio::error_code& ec) { return tw::Error(ec.message(), ec); }
}  // namespace

// Waits for readability before it allocates, so an idle connection holds no buffer; the
// chunk is sized for what the socket holds (at most 65,536 bytes).
asio::awaitable<ChunkResult> DirectReader::read_chunk() {
  // The wait for readability is done here first, so that an idle connection holds this
  // small frame only and not the read's as well. A failed wait is left to the read, which
  // waits again and reports it.
  std::error_code code;
  if (socket_->available(code) == 0) {
    auto readable = socket_->async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, code));
    co_await std::move(readable);
  }
  auto reading = tw_proto::tls::read_available(*socket_);
  tw::Result<Bytes> chunk = co_await std::move(reading);
  if (!chunk) co_return tw::fail(std::move(chunk.error()));
  if (chunk->empty()) co_return std::optional<Bytes>{};
  co_return std::optional<Bytes>(std::move(*chunk));
}

DirectWriter::~DirectWriter() {
  if (!shut_ && socket_ && socket_->is_open()) os::shutdown_send(socket_->native_handle());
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
