#pragma once
// Tests and benchmarks: a socket bound to 127.0.0.1 on a port the system picks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace tw_engine::testing {

struct BoundSocket {
  int fd = -1;
  std::uint16_t port = 0;
};

// `type` is SOCK_STREAM or SOCK_DGRAM; the caller listens, and closes the socket.
inline BoundSocket bind_loopback(int type) {
  BoundSocket bound;
  bound.fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(bound.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(bound.fd, reinterpret_cast<sockaddr*>(&a), &len);
  bound.port = ntohs(a.sin_port);
  return bound;
}

}  // namespace tw_engine::testing
