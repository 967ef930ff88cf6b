// UDP through the engine in the namespace lab: one application socket sends datagrams to
// an echo server behind the tunnel, Direct and then Proxy (mux.cool through the test
// node). Reports the datagrams per second that come back when sending flat out, and the
// loss when sending at 100,000 and at 10,000 datagrams per second.
#include <cstdio>
#include <cstdlib>

#include "support/lab.h"
#include "test_node/node.h"
#include "tw/async.h"
#include "tw_engine/mux.h"
#include "tw_engine/outbound.h"
#include "tw_engine/stack.h"
#include "tw_engine/udp.h"

namespace {

using namespace std::chrono_literals;
using namespace tw_engine::testing;
using Clock = std::chrono::steady_clock;

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr std::uint16_t kEchoPort = 7100;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "udp tunnel bench: %s\n", why.c_str());
  std::exit(1);
}

// Echoes on 203.0.113.10:kEchoPort in the target namespace, counting what it got.
class Echo {
 public:
  explicit Echo(const platform_testing::ScopedNetns& ns) {
    run_in(ns, [&] {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int big = 8 << 20;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(kEchoPort);
      ::inet_pton(AF_INET, kTarget, &a.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("bind the echo server");
    });
    thread_ = std::thread([this] {
      std::vector<std::uint8_t> buf(65536);
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        received.fetch_add(1);
        ::sendto(fd_, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    });
  }
  ~Echo() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::atomic<std::uint64_t> received{0};

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Run {
  std::uint64_t sent = 0, reached = 0, back = 0;
  double seconds = 0;
};

// Sends for `seconds` at `rate` datagrams per second (0: as fast as the socket takes them),
// then waits a moment for the stragglers.
Run blast(Echo& echo, int seconds, std::size_t payload, std::uint64_t rate) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int big = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kEchoPort);
  ::inet_pton(AF_INET, kTarget, &to.sin_addr);
  ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // Open the flow first, so that its setup is not measured.
  std::vector<std::uint8_t> datagram(payload, 0x5a);
  std::uint8_t sink[65536];
  for (int i = 0; i < 50; ++i) {
    ::send(fd, datagram.data(), datagram.size(), 0);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0 && ::recv(fd, sink, sizeof sink, 0) > 0) break;
  }
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  const std::uint64_t reached_before = echo.received.load();

  Run run;
  std::atomic<bool> sending{true};
  std::atomic<std::uint64_t> back{0};
  std::thread receiver([&] {
    std::uint8_t buf[65536];
    auto quiet_since = Clock::now();
    while (true) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
        back.fetch_add(1);
        quiet_since = Clock::now();
        continue;
      }
      if (!sending && Clock::now() - quiet_since > 500ms) break;
    }
  });
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (rate != 0) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const auto due = static_cast<std::uint64_t>(elapsed * static_cast<double>(rate));
      if (run.sent >= due) {
        std::this_thread::sleep_for(50us);
        continue;
      }
    }
    if (::send(fd, datagram.data(), datagram.size(), 0) == static_cast<ssize_t>(datagram.size())) ++run.sent;
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sending = false;
  receiver.join();
  ::close(fd);
  run.reached = echo.received.load() - reached_before;
  run.back = back.load();
  return run;
}

void report(const char* route, const char* mode, const Run& r) {
  const double loss = r.sent == 0 ? 0 : 100.0 * static_cast<double>(r.sent - std::min(r.sent, r.back)) / static_cast<double>(r.sent);
  std::printf("  %-6s %-18s sent %9llu (%8.0f/s), at target %9llu, back %9llu (%8.0f/s), round-trip loss %5.1f%%\n",
              route, mode, static_cast<unsigned long long>(r.sent), static_cast<double>(r.sent) / r.seconds,
              static_cast<unsigned long long>(r.reached), static_cast<unsigned long long>(r.back),
              static_cast<double>(r.back) / r.seconds, loss);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::size_t payload = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 100;
  if (!platform_testing::running_as_root()) die("needs root");
  Lab lab;
  std::string why;
  if (!lab.build(&why)) die(why);
  Echo echo(lab.target());

  if (!lab.client().enter()) die("enter the client namespace");
  auto protect = std::make_shared<BindToPhysical>();
  test_node::NodeConfig cfg;
  cfg.listen_host = "10.99.0.2";
  cfg.private_key = test_node::x25519_generate().private_key;
  cfg.short_ids = {{0x6b, 0x1d}};
  cfg.uuids = {*test_node::parse_uuid(kUuid)};
  std::unique_ptr<test_node::Node> node;
  run_in(lab.node(), [&] {
    auto n = test_node::Node::start(cfg);
    if (!n) die("test node: " + n.error().report());
    node = std::move(*n);
  });
  auto config = tw_proto::ClientConfig::create("10.99.0.2", node->port(), kUuid, "xtls-rprx-vision", "www.example.com",
                                               "SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc", "6b1d", "chrome");
  if (!config) die("client config");
  config->public_key = node->public_key();

  auto direct = [] { return tw_engine::Router(tw_engine::RouterRules{.cidrs = {"203.0.113.0/24"}}); };
  {
    tw::async::Runtime rt({.workers = 4, .name = "bench-rt"});
    auto outbound = tw_engine::Outbound::make(*config, protect);
    auto pool = std::make_shared<tw_engine::mux::MuxPool>(tw_engine::outbound::mux_dial(outbound), rt.executor());
    auto engine = tw_engine::Engine::make(outbound, direct(), protect);
    platform::TunSettings settings{.name = "twtun0", .address = asio::ip::make_address_v4("10.8.0.2")};
    auto device = platform::create_tun(settings, rt.executor());
    if (!device) die(device.error().report());
    if (!lab.route_into_tunnel(&why)) die(why);
    tw_engine::StackOptions options;
    options.make_udp_flows = [executor = rt.executor(), pool] {
      return std::make_unique<tw_engine::udp::FlowTable>(executor, pool);
    };
    auto stack = tw_engine::TunStack::start(rt.handle(), engine, *device, std::move(options));
    if (!stack) die(stack.error().report());

    std::printf("UDP through the tunnel, one flow, %zu-byte datagrams, %d s per run\n", payload, seconds);
    report("Direct", "flat out", blast(echo, seconds, payload, 0));
    report("Direct", "at 100,000/s", blast(echo, seconds, payload, 100'000));
    report("Direct", "at 10,000/s", blast(echo, seconds, payload, 10'000));
    (*stack)->update_router(tw_engine::Router::empty());
    report("Proxy", "flat out", blast(echo, seconds, payload, 0));
    report("Proxy", "at 100,000/s", blast(echo, seconds, payload, 100'000));
    report("Proxy", "at 10,000/s", blast(echo, seconds, payload, 10'000));
    pool->close_all();
  }
  node->stop();
  return 0;
}
