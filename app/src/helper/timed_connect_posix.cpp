/*
 * Measures one TCP connect with a non-blocking socket and poll(). timed_connect() makes the socket
 * and has it protected before it starts the clock, so neither step counts in the result;
 * connect_by() then starts the connect and waits for its outcome until the deadline. The
 * descriptor has a single owner that closes it on every way out, so the connection ends with the
 * measurement.
 */
#include "helper/timed_connect.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwell::helper::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Not copyable, because two owners would close the same descriptor number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Connects the non-blocking socket by the deadline; true when it connected.
bool connect_by(int fd, const asio::ip::address_v4& address, std::uint16_t port, Clock::time_point deadline) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(address.to_uint());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return true;
  if (errno != EINPROGRESS) return false;
  for (;;) {
    // Worked out anew on each round, so signals cannot stretch the wait. Rounded up: 0.4 ms left
    // becomes 1 ms, where cutting it off would give up before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // A failed connect also wakes poll(), so only SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

}  // namespace

std::optional<std::chrono::milliseconds> timed_connect(const asio::ip::address_v4& address, std::uint16_t port,
                                                       tw_engine::net::ProtectSocket* protector,
                                                       std::chrono::steady_clock::time_point deadline) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (fd.get() < 0) return std::nullopt;
  if (protector && !protector->protect(fd.get())) return std::nullopt;
  const auto started = Clock::now();
  if (!connect_by(fd.get(), address, port, deadline)) return std::nullopt;
  // Cuts off fractions: a connect of 0.9 ms counts as 0 ms, which is still a success.
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
}

}  // namespace tarnwell::helper::detail
