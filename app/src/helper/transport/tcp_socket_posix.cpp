/*
 * Creates the TCP socket with its flags in one system call, leaving no moment in which a fork and
 * exec could inherit it, then gives it to Asio.
 */
#include "helper/transport/tcp_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "helper/transport/io_error.h"

namespace tarnwell::helper::transport::detail {

tw::Result<asio::ip::tcp::socket> open_tcp(const asio::any_io_executor& executor, asio::ip::tcp protocol) {
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return tw::fail(tw::Error::from_os(errno));
  asio::ip::tcp::socket socket(executor);
  asio::error_code ec;
  socket.assign(protocol, fd, ec);
  // Asio has not taken the descriptor, so it is closed here.
  if (ec) {
    ::close(fd);
    return tw::fail(io_error(ec));
  }
  return socket;
}

}  // namespace tarnwell::helper::transport::detail
