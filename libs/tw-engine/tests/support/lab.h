#pragma once
// The namespace lab of the engine's root-only tests and benchmarks:
//
//   client ns: twtun0 (10.8.0.2, fd00:7477::2) with the engine; 203.0.113.0/24 and
//              2001:db8::/32 routed into the tunnel (metric 10); the "physical" veth
//              10.99.0.1/30 with 203.0.113.0/24 behind it at metric 100
//   node ns:   10.99.0.2 (the test node listens here) and 10.99.1.1, forwarding
//   target ns: 10.99.1.2 and 203.0.113.10/24, the servers
//
// The engine's own sockets are bound to the veth, so they leave past the tunnel.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform_testing/netns.h"
#include "tw_engine/net.h"

namespace tw_engine::testing {

inline constexpr const char* kTarget = "203.0.113.10";
inline constexpr const char* kPhysical = "cn-c";

class Lab {
 public:
  Lab() : client_("twc"), node_("twn"), target_("twt") {}

  // Everything but the tunnel's routes; false with a reason when a step failed.
  bool build(std::string* why) {
    auto step = [&](const platform_testing::ScopedNetns& ns, std::vector<std::string> argv) {
      std::string out;
      if (ns.run(argv, &out) != 0) {
        std::string line;
        for (auto& a : argv) line += a + " ";
        *why = "in " + ns.name() + ": " + line + "-> " + out;
        return false;
      }
      return true;
    };
    if (!client_.ok() || !node_.ok() || !target_.ok()) {
      *why = "cannot create namespaces";
      return false;
    }
    return step(client_, {"ip", "link", "add", kPhysical, "type", "veth", "peer", "name", "cn-n", "netns", node_.name()}) &&
           step(node_, {"ip", "link", "add", "nt-n", "type", "veth", "peer", "name", "nt-t", "netns", target_.name()}) &&
           step(client_, {"ip", "addr", "add", "10.99.0.1/30", "dev", kPhysical}) &&
           step(client_, {"ip", "link", "set", kPhysical, "up"}) &&
           step(node_, {"ip", "addr", "add", "10.99.0.2/30", "dev", "cn-n"}) &&
           step(node_, {"ip", "link", "set", "cn-n", "up"}) &&
           step(node_, {"ip", "addr", "add", "10.99.1.1/30", "dev", "nt-n"}) &&
           step(node_, {"ip", "link", "set", "nt-n", "up"}) &&
           step(node_, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}) &&
           step(node_, {"ip", "route", "add", "203.0.113.0/24", "via", "10.99.1.2"}) &&
           step(target_, {"ip", "addr", "add", "10.99.1.2/30", "dev", "nt-t"}) &&
           step(target_, {"ip", "addr", "add", "203.0.113.10/24", "dev", "nt-t"}) &&
           step(target_, {"ip", "link", "set", "nt-t", "up"}) &&
           step(target_, {"ip", "route", "add", "default", "via", "10.99.1.1"}) &&
           step(client_, {"ip", "route", "add", "203.0.113.0/24", "via", "10.99.0.2", "dev", kPhysical, "metric", "100"});
  }

  // After the adapter exists.
  bool route_into_tunnel(std::string* why) {
    std::string out;
    if (client_.run({"ip", "route", "add", "203.0.113.0/24", "dev", "twtun0", "metric", "10"}, &out) != 0 ||
        client_.run({"ip", "-6", "route", "add", "2001:db8::/32", "dev", "twtun0"}, &out) != 0) {
      *why = "tunnel routes: " + out;
      return false;
    }
    return true;
  }

  const platform_testing::ScopedNetns& client() const { return client_; }
  const platform_testing::ScopedNetns& node() const { return node_; }
  const platform_testing::ScopedNetns& target() const { return target_; }

 private:
  platform_testing::ScopedNetns client_, node_, target_;
};

// Binds every engine socket to the lab's physical interface.
class BindToPhysical final : public net::ProtectSocket {
 public:
  tw::Status protect(net::NativeSocket fd) override {
    calls.fetch_add(1);
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kPhysical, std::strlen(kPhysical)) < 0) {
      return tw::fail(tw::Error::last_os_error("bind to " + std::string(kPhysical)));
    }
    return {};
  }
  std::atomic<int> calls{0};
};

// Runs `fn` on a thread that has entered `ns` (threads it starts stay there).
inline void run_in(const platform_testing::ScopedNetns& ns, const std::function<void()>& fn) {
  std::thread t([&] {
    if (ns.enter()) fn();
  });
  t.join();
}

// A running SHA-256 with the byte count.
struct Digest {
  Digest() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void add(const std::uint8_t* p, std::size_t n) {
    EVP_DigestUpdate(ctx, p, n);
    count += n;
  }
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, out, &length);
    std::string text;
    for (unsigned i = 0; i < length; ++i) text += fmt::format("{:02x}", out[i]);
    return text;
  }
  EVP_MD_CTX* ctx;
  std::size_t count = 0;
};

inline void fill(std::vector<std::uint8_t>& buffer, std::uint64_t& state) {
  for (auto& b : buffer) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    b = static_cast<std::uint8_t>(state >> 56);
  }
}

inline void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

struct Exchange {
  std::string sent_digest, received_digest;
  std::size_t sent = 0, received = 0;
  int read_error = 0;
};

// Sends `volume` bytes (then a FIN) while reading everything up to the peer's FIN.
inline Exchange exchange(int fd, std::size_t volume, std::uint64_t seed) {
  Exchange result;
  std::thread writer([&] {
    Digest d;
    std::vector<std::uint8_t> piece(65536);
    std::uint64_t state = seed;
    while (d.count < volume) {
      piece.resize(std::min<std::size_t>(65536, volume - d.count));
      fill(piece, state);
      std::size_t at = 0;
      while (at < piece.size()) {
        const ssize_t n = ::send(fd, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      d.add(piece.data(), at);
      if (at < piece.size()) break;
    }
    ::shutdown(fd, SHUT_WR);
    result.sent = d.count;
    result.sent_digest = d.hex();
  });
  Digest d;
  std::vector<std::uint8_t> buffer(65536);
  while (true) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) result.read_error = errno;
    if (n <= 0) break;
    d.add(buffer.data(), static_cast<std::size_t>(n));
  }
  writer.join();
  result.received = d.count;
  result.received_digest = d.hex();
  return result;
}

// A TCP server on the target's address; each connection is handled on its own thread.
class Server {
 public:
  using Handler = std::function<void(int fd)>;
  // `receive_buffer` > 0 caps each connection's receive buffer (a slow, small server).
  Server(const platform_testing::ScopedNetns& ns, std::uint16_t port, Handler handler, int receive_buffer = 0)
      : handler_(std::move(handler)) {
    run_in(ns, [&] {
      listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (receive_buffer > 0) {
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
      }
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      ::inet_pton(AF_INET, kTarget, &a.sin_addr);
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 2048) == 0) {
        thread_ = std::thread([this] { loop(); });
      }
    });
  }
  ~Server() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& t : handlers_) t.join();
    ::close(listener_);
  }
  bool ok() const { return thread_.joinable(); }
  int accepted() const { return accepted_.load(); }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      accepted_.fetch_add(1);
      set_timeouts(fd, 30);
      std::lock_guard lock(mu_);
      handlers_.emplace_back([this, fd] {
        handler_(fd);
        ::close(fd);
      });
    }
  }
  Handler handler_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<std::thread> handlers_;
  std::thread thread_;
};

// A blocking client connect from the calling thread's namespace; -1 with errno on failure.
// A `source_port` other than 0 binds the client's port first (IPv4 only).
inline int connect_to(const char* address, std::uint16_t port, int timeout_s = 10, std::uint16_t source_port = 0) {
  const bool v6 = std::strchr(address, ':') != nullptr;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  set_timeouts(fd, timeout_s);
  if (source_port != 0 && !v6) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(source_port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
  }
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &a.sin6_addr);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Many connections on one thread, in the target namespace. Answer: each request gets one
// reply and the server closes first. Hold: each connection stays open and silent. Echo:
// each connection stays open and every byte read is sent back.
class EpollServer {
 public:
  enum class Mode { Answer, Hold, Echo };
  EpollServer(const platform_testing::ScopedNetns& ns, std::uint16_t port, Mode mode) : mode_(mode) {
    run_in(ns, [&] {
      listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      const int one = 1;
      ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      ::inet_pton(AF_INET, kTarget, &a.sin_addr);
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4096) != 0) {
        listener_ = -1;
      }
    });
    if (listener_ >= 0) thread_ = std::thread([this] { loop(); });
  }
  ~EpollServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  bool ok() const { return thread_.joinable(); }
  std::size_t held() const { return held_count_.load(); }

 private:
  void loop() {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{EPOLLIN, {.fd = listener_}};
    ::epoll_ctl(ep, EPOLL_CTL_ADD, listener_, &ev);
    epoll_event events[256];
    char buffer[4096];
    while (!stop_) {
      const int n = ::epoll_wait(ep, events, 256, 20);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener_) {
          while (true) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) break;
            if (mode_ != Mode::Answer) {
              held_.push_back(c);
              held_count_ = held_.size();
            }
            if (mode_ == Mode::Hold) continue;
            epoll_event cev{EPOLLIN, {.fd = c}};
            ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
          }
          continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (mode_ == Mode::Echo) {
          if (got > 0) ::send(fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
          if (got == 0) ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
          continue;
        }
        if (got > 0) {
          static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
          ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
        }
        ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
      }
    }
    ::close(ep);
  }
  Mode mode_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::atomic<std::size_t> held_count_{0};
  std::thread thread_;
};

}  // namespace tw_engine::testing
