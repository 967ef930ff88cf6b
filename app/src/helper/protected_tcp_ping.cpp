#include "helper/protected_tcp_ping.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace tarnwell::helper {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::uint16_t> port_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The lookup runs on a thread of its own that may outlive the wait: a resolver that hangs
// then costs a thread until it gives up, never the caller's limit.
std::optional<std::vector<asio::ip::address>> lookup_until(const Resolver& resolve, const std::string& host,
                                                           std::uint16_t port, Clock::time_point deadline) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<tw::Result<std::vector<asio::ip::address>>> answer;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, resolve, host, port] {
      auto answer = resolve(host, port);
      std::lock_guard lock(shared->mutex);
      shared->answer.emplace(std::move(answer));
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_until(lock, deadline, [&] { return shared->answer.has_value(); })) return std::nullopt;
  if (!*shared->answer) return std::nullopt;
  return std::move(**shared->answer);
}

std::optional<asio::ip::address_v4> first_ipv4(const std::vector<asio::ip::address>& addresses) {
  for (const auto& a : addresses) {
    if (a.is_v4()) return a.to_v4();
  }
  return std::nullopt;
}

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
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

}  // namespace

PingTarget split_ping_target(std::string_view target) {
  const auto colon = target.rfind(':');
  if (colon != std::string_view::npos) {
    if (auto port = port_text(target.substr(colon + 1))) return {std::string(target.substr(0, colon)), *port};
  }
  return {std::string(target), 443};
}

Resolver system_resolver() {
  return [](const std::string& host, std::uint16_t port) -> tw::Result<std::vector<asio::ip::address>> {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code error;
    auto results = resolver.resolve(host, std::to_string(port), error);
    if (error) return tw::fail(tw::Error(error.message(), error));
    std::vector<asio::ip::address> out;
    for (const auto& entry : results) out.push_back(entry.endpoint().address());
    return out;
  };
}

std::optional<std::uint32_t> protected_tcp_ping(std::string_view target,
                                                std::shared_ptr<tw_engine::net::ProtectSocket> protector,
                                                std::chrono::milliseconds limit, const Resolver& resolve) {
  const auto deadline = Clock::now() + limit;
  const PingTarget where = split_ping_target(target);

  std::optional<asio::ip::address_v4> address;
  std::error_code literal_error;
  const auto literal = asio::ip::make_address(where.host, literal_error);
  if (!literal_error && where.host.find('%') == std::string::npos) {
    if (literal.is_v4()) address = literal.to_v4();
  } else {
    auto answer = lookup_until(resolve ? resolve : system_resolver(), where.host, where.port, deadline);
    if (answer) address = first_ipv4(*answer);
  }
  if (!address) return std::nullopt;

  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (fd.get() < 0) return std::nullopt;
  if (protector && !protector->protect(fd.get())) return std::nullopt;
  const auto started = Clock::now();
  if (!connect_by(fd.get(), *address, where.port, deadline)) return std::nullopt;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  return static_cast<std::uint32_t>(std::max<std::int64_t>(elapsed, 1));
}

}  // namespace tarnwell::helper
