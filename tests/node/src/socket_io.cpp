#include "socket_io.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test_node {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}
Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Wait wait_for(int fd, short events, Millis timeout, const std::atomic<bool>& stop) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (stop.load()) return Wait::Stopped;
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wait::Timeout;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Wait::Error;
    }
    if (r > 0) return Wait::Ready;
  }
}

long read_some(int fd, std::uint8_t* buf, std::size_t n, Millis timeout,
               const std::atomic<bool>& stop) {
  for (;;) {
    if (wait_for(fd, POLLIN, timeout, stop) != Wait::Ready) return -1;
    ssize_t r = ::recv(fd, buf, n, 0);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return r < 0 ? -1 : static_cast<long>(r);
  }
}

bool write_all(int fd, ByteView data, Millis timeout, const std::atomic<bool>& stop) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (wait_for(fd, POLLOUT, timeout, stop) != Wait::Ready) return false;
    ssize_t r = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

void hold(int fd, Millis timeout, const std::atomic<bool>& stop) {
  std::uint8_t buf[4096];
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (read_some(fd, buf, sizeof buf, left, stop) <= 0) return;
  }
}

static addrinfo* resolve(const std::string& host, std::uint16_t port, int type, std::string& error) {
  addrinfo hints{};
  hints.ai_socktype = type;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    error = "resolve " + host + ": " + gai_strerror(rc);
    return nullptr;
  }
  return res;
}

Fd connect_tcp(const std::string& host, std::uint16_t port, Millis timeout,
               const std::atomic<bool>& stop, std::string& error) {
  addrinfo* res = resolve(host, port, SOCK_STREAM, error);
  if (!res) return Fd{};
  Fd out;
  for (addrinfo* ai = res; ai && !out; ai = ai->ai_next) {
    Fd s(::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) continue;
    int rc = ::connect(s.get(), ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) {
      error = std::string("connect: ") + std::strerror(errno);
      continue;
    }
    if (rc != 0) {
      if (wait_for(s.get(), POLLOUT, timeout, stop) != Wait::Ready) {
        error = "connect: timed out";
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        error = std::string("connect: ") + std::strerror(err);
        continue;
      }
    }
    int one = 1;
    ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out = std::move(s);
  }
  ::freeaddrinfo(res);
  return out;
}

Fd connect_udp(const std::string& host, std::uint16_t port, std::string& error) {
  addrinfo* res = resolve(host, port, SOCK_DGRAM, error);
  if (!res) return Fd{};
  Fd out;
  for (addrinfo* ai = res; ai && !out; ai = ai->ai_next) {
    Fd s(::socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s && ::connect(s.get(), ai->ai_addr, ai->ai_addrlen) == 0) out = std::move(s);
    else error = std::string("connect udp: ") + std::strerror(errno);
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace test_node
