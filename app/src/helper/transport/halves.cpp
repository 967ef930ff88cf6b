#include "helper/transport/halves.h"

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "helper/transport/io_error.h"

namespace tarnwell::helper::transport {

asio::awaitable<tw::Result<std::size_t>> ReadHalf::read_some(std::span<char> into) {
  asio::error_code ec;
  const std::size_t n =
      co_await socket_->async_read_some(asio::buffer(into.data(), into.size()), asio::redirect_error(asio::use_awaitable, ec));
  if (detail::end_of_stream(ec)) co_return std::size_t{0};
  if (ec) co_return tw::fail(detail::io_error(ec));
  co_return n;
}

asio::awaitable<tw::Status> WriteHalf::write_all(std::string_view bytes) {
  asio::error_code ec;
  co_await asio::async_write(*socket_, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return tw::fail(detail::io_error(ec));
  co_return tw::Status{};
}

tw::Status WriteHalf::shutdown() {
  asio::error_code ec;
  socket_->shutdown(asio::socket_base::shutdown_send, ec);
  if (ec) return tw::fail(detail::io_error(ec));
  return {};
}

Halves split(Socket socket) {
  // The only socket state that starting an operation writes is the switch to non-blocking
  // mode; made once here, the two halves' operations touch nothing else of it but the
  // reactor's locked per-descriptor queues, so they may start from two threads.
  asio::error_code ignored;
  socket.native_non_blocking(true, ignored);
  auto shared = std::make_shared<Socket>(std::move(socket));
  return Halves{ReadHalf(shared), WriteHalf(shared)};
}

}  // namespace tarnwell::helper::transport
