/*
 * Opens the loopback listener and accepts connections with POSIX sockets, bounding both the wait
 * for a client and each later read. The caller owns the descriptors returned and gives them back
 * through close_socket.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libssl/reality_node.h"

namespace tw_proto::testing {

int listen_loopback(std::uint16_t& port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address leaves the port at 0, so bind picks a free one and getsockname is needed to learn
  // it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

int accept_within(int listener, std::chrono::milliseconds wait, std::chrono::milliseconds read_limit) {
  pollfd incoming{listener, POLLIN, 0};
  if (::poll(&incoming, 1, static_cast<int>(wait.count())) <= 0) return -1;
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return -1;
  const auto ms = read_limit.count();
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
  timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void close_socket(int socket) { ::close(socket); }

}  // namespace tw_proto::testing
