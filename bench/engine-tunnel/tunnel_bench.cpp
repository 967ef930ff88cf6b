// The engine end to end in the namespace lab: iperf3 over the bare link, through the
// tunnel Direct and through the tunnel Proxy (the test node); connections per second
// through the tunnel; the process's memory per idle TCP flow.
#include <sys/epoll.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/lab.h"
#include "support/test_node_dialer.h"
#include "test_node/node.h"
#include "tw/async.h"
#include "tw_engine/stack.h"

namespace {

using namespace std::chrono_literals;
using namespace tw_engine::testing;
using Clock = std::chrono::steady_clock;

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "tunnel bench: %s\n", why.c_str());
  std::exit(1);
}

// One iperf3 TCP stream from the client namespace; bits per second received.
double iperf(const Lab& lab, std::uint16_t port, int seconds) {
  const std::string p = std::to_string(port);
  std::thread server([&] {
    platform_testing::run_command({"ip", "netns", "exec", lab.target().name(), "iperf3", "-s", "-1", "-B", kTarget, "-p", p},
                                  (seconds + 20) * 1000);
  });
  std::this_thread::sleep_for(500ms);
  std::string out;
  platform_testing::run_command({"ip", "netns", "exec", lab.client().name(), "iperf3", "-c", kTarget, "-p", p, "-t",
                                 std::to_string(seconds), "-J"},
                                (seconds + 15) * 1000, &out);
  server.join();
  const auto at = out.find("\"sum_received\"");
  const auto bps = out.find("\"bits_per_second\":", at == std::string::npos ? 0 : at);
  if (at == std::string::npos || bps == std::string::npos) die("iperf3 gave no result: " + out.substr(0, 400));
  return std::strtod(out.c_str() + bps + 18, nullptr);
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long v = 0;
      status >> v;
      return v;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// Accepts connections in the target namespace; answers each request line with one reply
// and closes (mode "answer"), or keeps each connection open and silent (mode "hold").
class EpollServer {
 public:
  EpollServer(const platform_testing::ScopedNetns& ns, std::uint16_t port, bool answer) : answer_(answer) {
    run_in(ns, [&] {
      listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      const int one = 1;
      ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      ::inet_pton(AF_INET, kTarget, &a.sin_addr);
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4096) != 0) {
        die("listen on target");
      }
    });
    thread_ = std::thread([this] { loop(); });
  }
  ~EpollServer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }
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
            if (!answer_) {
              held_.push_back(c);
              held_count_ = held_.size();
              continue;
            }
            epoll_event cev{EPOLLIN, {.fd = c}};
            ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
          }
          continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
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
  bool answer_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::atomic<std::size_t> held_count_{0};
  std::thread thread_;
};

// Connect, one request, one answer, close, for `seconds` on `clients` threads.
double connections_per_second(std::uint16_t port, int seconds, int clients) {
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      const std::string request = "GET / HTTP/1.1\r\nHost: bench.example\r\n\r\n";
      char buffer[512];
      while (!stop) {
        const int fd = connect_to(kTarget, port, 5);
        if (fd < 0) continue;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
          done.fetch_add(1);
        }
        ::close(fd);
      }
    });
  }
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(done.load()) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!platform_testing::running_as_root()) die("needs root");
  Lab lab;
  std::string why;
  if (!lab.build(&why)) die(why);

  const double bare = iperf(lab, 5201, seconds);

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
  auto dialer = std::make_shared<TestNodeDialer>(
      *config, asio::ip::tcp::endpoint(asio::ip::make_address("10.99.0.2"), node->port()), protect);

  auto direct = [] { return tw_engine::Router(tw_engine::RouterRules{.cidrs = {"203.0.113.0/24"}}); };
  const long rss_before_engine = rss_kib();
  {
    tw::async::Runtime rt({.workers = 4, .name = "bench-rt"});
    auto engine = tw_engine::Engine::make(dialer, direct(), protect);
    platform::TunSettings settings{.name = "twtun0", .address = asio::ip::make_address_v4("10.8.0.2")};
    settings.address6 = asio::ip::make_address_v6("fd00:7477::2");
    auto device = platform::create_tun(settings, rt.executor());
    if (!device) die(device.error().report());
    if (!lab.route_into_tunnel(&why)) die(why);
    auto stack = tw_engine::TunStack::start(rt.handle(), engine, *device);
    if (!stack) die(stack.error().report());

    const double through_direct = iperf(lab, 5202, seconds);
    (*stack)->update_router(tw_engine::Router::empty());
    const double through_proxy = iperf(lab, 5203, seconds);
    (*stack)->update_router(direct());

    double cps = 0;
    {
      EpollServer answering(lab.target(), 8080, true);
      cps = connections_per_second(8080, seconds, 8);
    }
    std::this_thread::sleep_for(1500ms);  // closing flows leave the registry

    // lwIP is built with 512 TCP PCBs, so 1,000 flows cannot be open at once: the 513th
    // SYN finds no PCB and is retried by the client until one frees. 500 stay below it.
    const int kFlows = argc > 2 ? std::atoi(argv[2]) : 500;
    EpollServer holding(lab.target(), 8081, false);
    std::this_thread::sleep_for(300ms);
    const long rss_idle = rss_kib();
    std::vector<int> clients;
    for (int i = 0; i < kFlows; ++i) {
      const int fd = connect_to(kTarget, 8081, 10);
      if (fd < 0) die("connect " + std::to_string(i) + ": " + std::strerror(errno));
      clients.push_back(fd);
    }
    const auto until = Clock::now() + 10s;
    const auto want = static_cast<std::size_t>(kFlows);
    while ((holding.held() < want || (*stack)->stats()->live_tcp_flows.load() < want) && Clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(1000ms);  // past the 600 ms sniff wait of every flow
    const long rss_flows = rss_kib();
    const auto live = (*stack)->stats()->live_tcp_flows.load();
    for (int fd : clients) ::close(fd);

    std::printf("tunnel benchmark, one TCP stream, %d s per iperf3 run\n", seconds);
    std::printf("  bare veth link        %8.1f Mbit/s\n", bare / 1e6);
    std::printf("  tunnel, Direct        %8.1f Mbit/s   %.2f of bare\n", through_direct / 1e6, through_direct / bare);
    std::printf("  tunnel, Proxy (node)  %8.1f Mbit/s   %.2f of bare\n", through_proxy / 1e6, through_proxy / bare);
    std::printf("connections per second through the tunnel (Direct, 8 clients): %.0f\n", cps);
    std::printf("memory with %llu idle TCP flows: %ld KiB RSS (engine idle %ld KiB, process before engine %ld KiB),"
                " %.1f KiB per flow\n",
                static_cast<unsigned long long>(live), rss_flows, rss_idle, rss_before_engine,
                static_cast<double>(rss_flows - rss_idle) / kFlows);
  }
  node->stop();
  return 0;
}
