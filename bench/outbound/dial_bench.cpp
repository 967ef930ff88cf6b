// Dial latency: a plain TCP connect on a protected socket to a loopback listener, and the
// whole node dial (TCP, REALITY handshake, VLESS request, with and without Vision) to the
// test node on loopback. Each iteration is one dial; the counters give the median and the
// 90th percentile of the run's dials in microseconds.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "loopback.h"
#include "test_node/node.h"
#include "tw_engine/net.h"
#include "tw_engine/outbound.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Accepts on 127.0.0.1 and closes each connection once its peer has ended it.
class Sink {
 public:
  Sink() {
    const auto bound = tw_engine::testing::bind_loopback(SOCK_STREAM);
    fd_ = bound.fd;
    port_ = bound.port;
    ::listen(fd_, 512);
    thread_ = std::thread([this] { run(); });
  }
  ~Sink() {
    stop_ = true;
    thread_.join();
    for (int c : open_) ::close(c);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void run() {
    while (!stop_) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (int c : open_) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) open_.push_back(c);
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char b[4096];
        if (::recv(fds[i].fd, b, sizeof b, MSG_DONTWAIT) <= 0) {
          ::close(fds[i].fd);
          std::erase(open_, fds[i].fd);
        }
      }
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> open_;
  std::thread thread_;
};

template <class F>
bool run_one(asio::io_context& io, F make) {
  bool ok = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto op = make();
        auto r = co_await std::move(op);
        ok = r.has_value();
      },
      asio::detached);
  io.restart();
  io.run();
  return ok;
}

void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
  state.counters["dials"] = static_cast<double>(micros.size());
}

void BM_PlainTcpConnect(benchmark::State& state) {
  Sink sink;
  asio::io_context io;
  auto protect = std::make_shared<tw_engine::net::NoProtect>();
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), sink.port());
  std::vector<double> micros;
  for (auto _ : state) {
    const auto started = Clock::now();
    const bool ok = run_one(io, [&] { return tw_engine::net::connect_tcp(endpoint, 10s, protect); });
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    if (!ok) {
      state.SkipWithError("connect failed");
      break;
    }
    state.SetIterationTime(us / 1e6);
    micros.push_back(us);
  }
  report(state, micros);
}

void BM_NodeDial(benchmark::State& state) {
  const bool vision = state.range(0) != 0;
  Sink target;
  test_node::NodeConfig node_config;
  node_config.private_key = test_node::x25519_generate().private_key;
  node_config.short_ids = {{0x6b, 0x1d}};
  node_config.uuids = {*test_node::parse_uuid(kUuid)};
  auto node = test_node::Node::start(node_config);
  if (!node) {
    state.SkipWithError("test node did not start");
    return;
  }
  auto config = tw_proto::ClientConfig::create("127.0.0.1", (*node)->port(), kUuid, vision ? "xtls-rprx-vision" : "",
                                               "www.example.com", "SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc",
                                               "6b1d", "chrome");
  config->public_key = (*node)->public_key();
  auto outbound = tw_engine::Outbound::make(*config, std::make_shared<tw_engine::net::NoProtect>());
  const tw_proto::Destination destination{tw_proto::Address::from_host("127.0.0.1"), target.port()};
  asio::io_context io;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto started = Clock::now();
    const bool ok = run_one(io, [&] {
      return tw_engine::outbound::dial_with_timeout(outbound, tw_proto::vless::Command::Tcp, destination, {});
    });
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    if (!ok) {
      state.SkipWithError("dial failed");
      break;
    }
    state.SetIterationTime(us / 1e6);
    micros.push_back(us);
  }
  report(state, micros);
}

}  // namespace

BENCHMARK(BM_PlainTcpConnect)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodeDial)->Arg(0)->Arg(1)->ArgName("vision")->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);
