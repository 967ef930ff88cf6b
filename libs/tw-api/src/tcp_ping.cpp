#include "tw_api/tcp_ping.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "socket_calls.h"

namespace tw_api {

namespace {

using Clock = std::chrono::steady_clock;

// The first IPv4 address of the answer, looked up on a thread of its own that may
// outlive the wait: a resolver that hangs costs a thread, never the limit.
std::optional<in_addr> first_ipv4(const Resolver& resolve, const std::string& host, std::uint16_t port,
                                  Clock::time_point deadline) {
  in_addr literal{};
  if (::inet_pton(AF_INET, host.c_str(), &literal) == 1) return literal;
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<in_addr> address;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, resolve, host, port] {
      std::optional<in_addr> found;
      if (auto answer = resolve(host, port)) {
        for (const auto& a : *answer) {
          if (a.is_v4()) {
            found.emplace();
            found->s_addr = htonl(a.to_v4().to_uint());
            break;
          }
        }
      }
      std::lock_guard lock(shared->mutex);
      shared->address = found;
      shared->finished = true;
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_until(lock, deadline, [&] { return shared->finished; })) return std::nullopt;
  return shared->address;
}

}  // namespace

Resolver system_resolver() {
  return [](const std::string& host, std::uint16_t port) -> tw::Result<std::vector<asio::ip::address>> {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (code != 0) return tw::fail(std::string("resolve ") + host + ": " + ::gai_strerror(code));
    std::vector<asio::ip::address> out;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
      if (entry->ai_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        out.push_back(asio::ip::address_v4(ntohl(v4->sin_addr.s_addr)));
      } else if (entry->ai_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
        asio::ip::address_v6::bytes_type bytes;
        std::copy(std::begin(v6->sin6_addr.s6_addr), std::end(v6->sin6_addr.s6_addr), bytes.begin());
        out.push_back(asio::ip::address_v6(bytes));
      }
    }
    ::freeaddrinfo(list);
    return out;
  };
}

std::optional<std::uint32_t> tcp_ping(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds timeout, const Resolver& resolve) {
  const auto deadline = Clock::now() + timeout;
  const auto address = first_ipv4(resolve ? resolve : system_resolver(), host, port, deadline);
  if (!address) return std::nullopt;

  const net::Socket fd = net::non_blocking_stream_socket();
  if (fd == net::kNoSocket) return std::nullopt;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = *address;
  const auto started = Clock::now();
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  if (!connected && net::connect_pending(net::last_error())) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      const int ready = net::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && net::last_error() == net::kInterrupted) continue;
      if (ready > 0) {
        int error = 0;
        net::Length length = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
      }
      break;
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  net::close(fd);
  if (!connected) return std::nullopt;
  return static_cast<std::uint32_t>(std::max<std::int64_t>(elapsed, 1));
}

}  // namespace tw_api
