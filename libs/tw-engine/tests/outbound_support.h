#pragma once
// What the outbound and probe tests share: a scripted loopback target with plain
// sockets, the test node with a client configuration for it, and a way to run one
// coroutine to its end on a private io_context.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <fmt/format.h>

#include "support/loopback.h"
#include "test_node/node.h"
#include "tw/log.h"
#include "tw_lwip/testkit/log_capture.h"
#include "tw_engine/net.h"
#include "tw_proto/config.h"

namespace outbound_testing {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs `make()`'s awaitable to its end (or gives up after `limit`).
template <class F>
auto block_on(F make, std::chrono::milliseconds limit = 30s) {
  using T = typename decltype(make())::value_type;
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto awaitable = make();
        out.emplace(co_await std::move(awaitable));
      },
      asio::detached);
  io.run_for(limit);
  return out;
}

// Runs a dial and keeps only its outcome: the halves close inside, before the
// io_context that owns their sockets goes.
template <class F>
tw::Status dial_outcome(F make, std::chrono::milliseconds limit = 30s) {
  auto outcome = block_on(
      [&]() -> asio::awaitable<tw::Status> {
        auto dialing = make();
        auto halves = co_await std::move(dialing);
        if (!halves) co_return tw::fail(std::move(halves.error()));
        co_return tw::Status{};
      },
      limit);
  if (!outcome) return tw::fail(tw::Error("the dial hung"));
  return std::move(*outcome);
}

// A blocking socket peer for one accepted connection; every wait is bounded.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  bool send(std::string_view text) const { return send(bytes_of(text)); }
  bool send(const Bytes& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (!wait(POLLOUT, 5000)) return false;
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads until `count` bytes are here, the stream ends or `limit` passes.
  Bytes receive(std::size_t count, std::chrono::milliseconds limit = 5s) const {
    Bytes got;
    const auto until = std::chrono::steady_clock::now() + limit;
    std::uint8_t buffer[65536];
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      if (!wait(POLLIN, 20)) continue;
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  // True when the peer ended its sending side within `limit` (and sent nothing more).
  bool sees_end(std::chrono::milliseconds limit = 5s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!wait(POLLIN, 20)) continue;
      std::uint8_t b;
      return ::recv(fd_, &b, 1, 0) == 0;
    }
    return false;
  }
  void shutdown_send() const { ::shutdown(fd_, SHUT_WR); }

 private:
  bool wait(short events, int ms) const {
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  int fd_;
};

// Listens on 127.0.0.1 and runs `script` for each accepted connection on its own thread.
class ScriptedTarget {
 public:
  using Script = std::function<void(const Peer&)>;
  explicit ScriptedTarget(Script script) : script_(std::move(script)) {
    const auto bound = tw_engine::testing::bind_loopback(SOCK_STREAM);
    listener_ = bound.fd;
    port_ = bound.port;
    ::listen(listener_, 16);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ScriptedTarget() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (auto& t : workers_) t.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] {
        script_(Peer(fd));
        ::close(fd);
      });
    }
  }

  Script script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
};

// A port on 127.0.0.1 that refuses connections (bound, never listening).
class RefusingPort {
 public:
  RefusingPort() {
    const auto bound = tw_engine::testing::bind_loopback(SOCK_STREAM);
    fd_ = bound.fd;
    port_ = bound.port;
  }
  ~RefusingPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

inline constexpr const char* kUuidText = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// The test node on 127.0.0.1 and the client configuration that reaches it.
struct TestNode {
  std::unique_ptr<test_node::Node> node;

  static TestNode start(test_node::Knobs knobs = {}, std::string listen_host = "127.0.0.1") {
    test_node::NodeConfig config;
    config.listen_host = std::move(listen_host);
    config.private_key = test_node::x25519_generate().private_key;
    config.short_ids = {{0x6b, 0x1d}};
    config.uuids = {*test_node::parse_uuid(kUuidText)};
    config.knobs = knobs;
    auto started = test_node::Node::start(config);
    if (!started) return TestNode{};
    return TestNode{std::move(*started)};
  }
  explicit operator bool() const { return node != nullptr; }

  tw_proto::ClientConfig client(std::string_view flow) const {
    auto config = tw_proto::ClientConfig::create("127.0.0.1", node->port(), kUuidText, flow, "www.example.com",
                                                 "SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc", "6b1d", "chrome");
    config->public_key = node->public_key();
    return *config;
  }
};

// Counts protect calls; refuses every socket when told to.
class CountingProtect final : public tw_engine::net::ProtectSocket {
 public:
  explicit CountingProtect(bool refuse = false) : refuse_(refuse) {}
  tw::Status protect(tw_engine::net::NativeSocket socket) override {
    ++calls;
    last_socket = socket;
    if (refuse_) return tw::fail(tw::Error("interface binding refused", std::make_error_code(std::errc::permission_denied)));
    return {};
  }
  std::atomic<int> calls{0};
  std::atomic<int> last_socket{-1};

 private:
  bool refuse_;
};

// The captured lines of one target as "LEVEL target: message".
inline std::vector<std::string> log_lines(const tw_lwip_sys::testkit::LogCapture& capture, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines()) {
    if (line.target == target) out.push_back(fmt::format("{} {}: {}", tw::log::level_word(line.level), line.target, line.message));
  }
  return out;
}

// The process's one log capture, cleared at each install(): lines(target) gives that
// target's lines as "LEVEL target: message".
class LogCapture {
 public:
  static std::shared_ptr<LogCapture> install() { return std::make_shared<LogCapture>(); }
  std::vector<std::string> lines(std::string_view target) const { return log_lines(capture_, target); }
  void clear() { capture_ = tw_lwip_sys::testkit::LogCapture(); }

 private:
  tw_lwip_sys::testkit::LogCapture capture_;
};

}  // namespace outbound_testing
