/*
 * Opens a loopback listener and accepts its connections through Asio. Asio's handles start out
 * inheritable, so both functions clear that flag as soon as they have a handle and give up if they
 * cannot. Each error return drops the local acceptor or socket, which closes it.
 */
#include "helper/transport/loopback.h"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "helper/transport/io_error.h"
#include "helper/transport/tcp_socket.h"

namespace tarnwell::helper::transport {

tw::Result<asio::ip::tcp::acceptor> listen_loopback(asio::any_io_executor executor) {
  asio::ip::tcp::acceptor acceptor(executor);
  asio::error_code ec;
  acceptor.open(asio::ip::tcp::v4(), ec);
  if (ec) return tw::fail(detail::io_error(ec));
  // Done before bind and listen, so the port never accepts clients on a handle that a child
  // process could inherit from here on.
  auto private_handle = detail::not_inherited(acceptor.native_handle());
  if (!private_handle) return std::unexpected(std::move(private_handle.error()));
  acceptor.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return tw::fail(detail::io_error(ec));  // the acceptor closes the socket
  return acceptor;
}

asio::awaitable<tw::Result<Socket>> accept_loopback(asio::ip::tcp::acceptor& acceptor) {
  asio::error_code ec;
  asio::ip::tcp::socket socket =
      co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  // On an error the returned socket is not open, so its handle must not be touched before this
  // check.
  if (ec) co_return tw::fail(detail::io_error(ec));
  // The accepted socket is a new handle, inheritable like every socket Asio makes.
  auto private_handle = detail::not_inherited(socket.native_handle());
  if (!private_handle) co_return std::unexpected(std::move(private_handle.error()));
  auto no_delay = detail::set_no_delay(socket);
  if (!no_delay) co_return std::unexpected(std::move(no_delay.error()));
  co_return Socket(std::move(socket));
}

}  // namespace tarnwell::helper::transport
