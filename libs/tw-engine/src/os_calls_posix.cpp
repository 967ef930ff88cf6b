#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "os_calls.h"

namespace tw_engine::os {

int last_error() { return errno; }

Socket open(int family, int type, int protocol) {
  const int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  return fd < 0 ? kInvalid : fd;
}

void close(Socket socket) { ::close(socket); }

bool start_connect(Socket socket, const asio::ip::tcp::endpoint& endpoint, bool& pending) {
  pending = false;
  if (::connect(socket, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) return true;
  pending = errno == EINPROGRESS;
  return pending;
}

int connect_error(Socket socket) {
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
  return error;
}

bool set_no_delay(Socket socket) {
  const int one = 1;
  return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

void shutdown_send(Socket socket) { ::shutdown(socket, SHUT_WR); }

void release_free_memory() { ::malloc_trim(0); }

}  // namespace tw_engine::os
