#pragma once
// What the mux and UDP tests share: a UDP echo server on loopback, a mux dial through the
// test node whose writes are recorded (the bytes the node receives after the VLESS
// request) and can be held back, and a wait for a condition.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "outbound_support.h"
#include "support/loopback.h"
#include "tw/async/runtime.h"
#include "tw/async/timeout.h"
#include "tw_engine/mux.h"
#include "tw_engine/outbound.h"

namespace mux_testing {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Echoes every datagram back to its sender, prefixed with nothing.
class UdpEcho {
 public:
  UdpEcho() {
    const auto bound = tw_engine::testing::bind_loopback(SOCK_DGRAM);
    fd_ = bound.fd;
    port_ = bound.port;
    thread_ = std::thread([this] { run(); });
  }
  ~UdpEcho() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int received() const { return received_.load(); }

 private:
  void run() {
    std::vector<std::uint8_t> buf(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      ++received_;
      ::sendto(fd_, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

// The bytes written into every mux connection, in order, and a switch that holds writes.
struct Capture {
  std::mutex mu;
  Bytes bytes;
  std::atomic<int> dials{0};
  std::atomic<bool> hold_dial{false};    // a dial waits while set
  std::atomic<int> writes_before_hold{-1};  // >= 0: writes after this many wait while held
  std::atomic<bool> hold_writes{true};
  std::atomic<bool> fail_writes{false};  // every write fails with "broken pipe"

  Bytes snapshot() {
    std::lock_guard lock(mu);
    return bytes;
  }
};

inline asio::awaitable<void> wait_while(const std::atomic<bool>& flag) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (flag.load()) {
    timer.expires_after(2ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

class RecordingWriter final : public tw_engine::RelayWrite {
 public:
  RecordingWriter(std::unique_ptr<tw_engine::RelayWrite> inner, std::shared_ptr<Capture> capture)
      : inner_(std::move(inner)), capture_(std::move(capture)) {}
  asio::awaitable<tw::Status> write_all(Bytes chunk) override {
    const int limit = capture_->writes_before_hold.load();
    if (limit >= 0 && writes_ >= limit) co_await wait_while(capture_->hold_writes);
    ++writes_;
    if (capture_->fail_writes.load()) co_return tw::fail(tw::Error("broken pipe"));
    {
      std::lock_guard lock(capture_->mu);
      capture_->bytes.insert(capture_->bytes.end(), chunk.begin(), chunk.end());
    }
    auto writing = inner_->write_all(std::move(chunk));
    co_return co_await std::move(writing);
  }
  asio::awaitable<tw::Status> shutdown() override {
    auto shutting = inner_->shutdown();
    co_return co_await std::move(shutting);
  }

 private:
  std::unique_ptr<tw_engine::RelayWrite> inner_;
  std::shared_ptr<Capture> capture_;
  int writes_ = 0;
};

inline tw_engine::mux::MuxDial recording_dial(tw_engine::mux::MuxDial inner, std::shared_ptr<Capture> capture) {
  return [inner = std::move(inner), capture]() -> asio::awaitable<tw::Result<tw_engine::RelayHalves>> {
    ++capture->dials;
    co_await wait_while(capture->hold_dial);
    auto dialling = inner();
    auto halves = co_await std::move(dialling);
    if (!halves) co_return halves;
    halves->writer = std::make_unique<RecordingWriter>(std::move(halves->writer), capture);
    co_return halves;
  };
}

inline tw_proto::Destination loopback(std::uint16_t port) {
  return tw_proto::Destination{tw_proto::Address::ip(asio::ip::make_address("127.0.0.1")), port};
}

// The test node, an echo target behind it, a runtime and a pool that dials the node.
struct MuxLab {
  explicit MuxLab(test_node::Knobs knobs = {}, tw_engine::mux::MuxOptions options = {},
                  std::uint16_t node_port_override = 0)
      : node(outbound_testing::TestNode::start(knobs)), runtime(tw::async::RuntimeOptions{.workers = 2}) {
    auto config = node.client("xtls-rprx-vision");
    if (node_port_override != 0) config.port = node_port_override;
    tw_engine::OutboundOptions limits;
    limits.handshake_timeout = 5s;
    limits.tcp_connect_timeout = 2s;
    outbound = tw_engine::Outbound::make(config, std::make_shared<tw_engine::net::NoProtect>(), limits);
    pool = std::make_shared<tw_engine::mux::MuxPool>(
        recording_dial(tw_engine::outbound::mux_dial(outbound), capture), runtime.executor(), options);
  }

  template <class F>
  auto run(F f) {
    return runtime.block_on(std::move(f));
  }

  asio::awaitable<tw::Result<std::unique_ptr<tw_engine::mux::MuxStream>>> open(
      std::shared_ptr<tw_engine::mux::MuxSession> session) {
    auto opening = session->open_stream(loopback(echo.port()));
    co_return co_await std::move(opening);
  }

  std::unique_ptr<tw_engine::mux::MuxStream> open_now(const std::shared_ptr<tw_engine::mux::MuxSession>& session) {
    auto r = run([&]() { return open(session); });
    if (!r || !*r) return nullptr;
    return std::move(**r);
  }

  // The next datagram, nullopt at the end, or "timeout".
  std::optional<std::optional<Bytes>> recv(tw_engine::mux::MuxStream& stream, std::chrono::milliseconds limit = 5s) {
    auto r = run([&]() { return tw::async::with_timeout(limit, stream.recv()); });
    if (!r || !*r) return std::nullopt;
    return **r;
  }

  outbound_testing::TestNode node;
  UdpEcho echo;
  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
  tw::async::Runtime runtime;
  std::shared_ptr<tw_engine::Outbound> outbound;
  std::shared_ptr<tw_engine::mux::MuxPool> pool;
};

}  // namespace mux_testing
