/*
 * Opens a loopback listener and accepts its connections with direct system calls, so that each
 * descriptor is close-on-exec from its creation. Asio then takes the descriptors over for binding,
 * waiting and closing. Until assign() succeeds a descriptor belongs to this code, which must close
 * it; afterwards the Asio object does.
 */
#include "helper/transport/loopback.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "helper/transport/io_error.h"
#include "helper/transport/tcp_socket.h"

namespace tarnwell::helper::transport {

tw::Result<asio::ip::tcp::acceptor> listen_loopback(asio::any_io_executor executor) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return tw::fail(tw::Error::from_os(errno));
  asio::ip::tcp::acceptor acceptor(executor);
  asio::error_code ec;
  acceptor.assign(asio::ip::tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return tw::fail(detail::io_error(ec));
  }
  // Port 0 lets the system choose a free one.
  acceptor.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return tw::fail(detail::io_error(ec));  // the acceptor closes the socket
  return acceptor;
}

// Tries to accept first and waits only when nothing is queued.
asio::awaitable<tw::Result<Socket>> accept_loopback(asio::ip::tcp::acceptor& acceptor) {
  for (;;) {
    // accept4 rather than Asio's accept, which leaves the new descriptor inheritable.
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      asio::error_code ec;
      const auto protocol = acceptor.local_endpoint(ec).protocol();
      asio::ip::tcp::socket socket(acceptor.get_executor());
      if (!ec) socket.assign(protocol, fd, ec);
      if (ec) {
        ::close(fd);
        co_return tw::fail(detail::io_error(ec));
      }
      auto no_delay = detail::set_no_delay(socket);
      if (!no_delay) co_return std::unexpected(std::move(no_delay.error()));
      co_return Socket(std::move(socket));
    }
    // An interrupted call, or a client that gave up while queued, says nothing about the listener:
    // try again.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return tw::fail(tw::Error::from_os(errno));
    asio::error_code ec;
    // Readiness is only a hint, as the client may be gone by then, so the loop goes back to
    // accept4 instead of counting on a connection.
    co_await acceptor.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return tw::fail(detail::io_error(ec));
  }
}

}  // namespace tarnwell::helper::transport
