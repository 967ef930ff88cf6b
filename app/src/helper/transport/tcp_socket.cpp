/*
 * Turns on TCP_NODELAY, so short writes go out at once instead of waiting for earlier data to be
 * acknowledged.
 */
#include "helper/transport/tcp_socket.h"

#include "helper/transport/io_error.h"

namespace tarnwell::helper::transport::detail {

tw::Status set_no_delay(asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) return tw::fail(io_error(ec));
  return {};
}

}  // namespace tarnwell::helper::transport::detail
