// UDP through the tunnel, as root in network namespaces: an application in the client
// namespace talks to UDP servers in the target namespace through twtun0, the engine's
// flow table and either the physical side (Direct) or the test node's mux.cool (Proxy).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <condition_variable>

#include "outbound_support.h"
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
using tw_engine::Router;
using tw_engine::RouterRules;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

Router all_direct() { return Router(RouterRules{.cidrs = {"203.0.113.0/24"}}); }

// Echoes datagrams on 203.0.113.10:port in the target namespace.
class TargetEcho {
 public:
  TargetEcho(const platform_testing::ScopedNetns& ns, std::uint16_t port) {
    run_in(ns, [&] {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      ::inet_pton(AF_INET, kTarget, &a.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    });
    if (fd_ >= 0) thread_ = std::thread([this] { loop(); });
  }
  ~TargetEcho() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int received() const { return received_.load(); }

 private:
  void loop() {
    std::vector<std::uint8_t> buf(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      received_.fetch_add(1);
      ::sendto(fd_, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

// An application socket in the client namespace.
class App {
 public:
  App() { fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
  ~App() { ::close(fd_); }
  App(const App&) = delete;
  bool send(std::uint16_t port, const Bytes& datagram) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, kTarget, &a.sin_addr);
    return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(datagram.size());
  }
  // The next datagram within `limit_ms` and where it came from.
  std::optional<std::pair<Bytes, std::string>> recv(int limit_ms = 3000) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, limit_ms) <= 0) return std::nullopt;
    Bytes buf(65536);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return std::pair{std::move(buf), std::string(text) + ":" + std::to_string(ntohs(from.sin_port))};
  }
  std::uint16_t port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

 private:
  int fd_ = -1;
};

// Binds to the physical side like the lab's protect, but can hold every call until
// released, so that datagrams pile up in a flow's queue before its task reads it.
class GatedProtect final : public tw_engine::net::ProtectSocket {
 public:
  tw::Status protect(tw_engine::net::NativeSocket fd) override {
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, 5s, [&] { return !held_; });
    }
    return inner_.protect(fd);
  }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }

 private:
  BindToPhysical inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

class UdpLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform_testing::running_as_root()) GTEST_SKIP() << "needs root";
    std::string why;
    ASSERT_TRUE(lab_.build(&why)) << why;
    ASSERT_TRUE(lab_.client().enter());
  }

  void start(Router router, tw_engine::udp::FlowOptions flows = {}, bool with_node = false) {
    rt_ = std::make_unique<tw::async::Runtime>(tw::async::RuntimeOptions{.workers = 4, .name = "udp-lab"});
    std::shared_ptr<tw_engine::Outbound> outbound;
    if (with_node) {
      test_node::NodeConfig cfg;
      cfg.listen_host = "10.99.0.2";
      cfg.private_key = test_node::x25519_generate().private_key;
      cfg.short_ids = {{0x6b, 0x1d}};
      cfg.uuids = {*test_node::parse_uuid(kUuid)};
      run_in(lab_.node(), [&] {
        auto n = test_node::Node::start(cfg);
        if (n) node_ = std::move(*n);
      });
      ASSERT_TRUE(node_);
      auto config = tw_proto::ClientConfig::create("10.99.0.2", node_->port(), kUuid, "xtls-rprx-vision",
                                                   "www.example.com", "SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc",
                                                   "6b1d", "chrome");
      ASSERT_TRUE(config);
      config->public_key = node_->public_key();
      outbound = tw_engine::Outbound::make(*config, protect_);
      pool_ = std::make_shared<tw_engine::mux::MuxPool>(tw_engine::outbound::mux_dial(outbound), rt_->executor());
    }
    engine_ = tw_engine::Engine::make(outbound, std::move(router), protect_);
    platform::TunSettings settings{.name = "twtun0", .address = asio::ip::make_address_v4("10.8.0.2")};
    auto device = platform::create_tun(settings, rt_->executor());
    ASSERT_TRUE(device) << device.error().report();
    std::string why;
    ASSERT_TRUE(lab_.route_into_tunnel(&why)) << why;
    tw_engine::StackOptions options;
    options.sweep = 100ms;
    options.make_udp_flows = [executor = rt_->executor(), pool = pool_, flows] {
      return std::make_unique<tw_engine::udp::FlowTable>(executor, pool, flows);
    };
    auto stack = tw_engine::TunStack::start(rt_->handle(), engine_, *device, std::move(options));
    ASSERT_TRUE(stack) << stack.error().report();
    stack_ = std::move(*stack);
  }

  void TearDown() override {
    stack_.reset();
    if (pool_) pool_->close_all();
    rt_.reset();
    if (node_) node_->stop();
  }

  std::uint64_t live_flows() const { return stack_->stats()->live_udp_flows.load(); }

  static bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 3000ms) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return pred();
  }

  void expect_echoes() {
    TargetEcho dns(lab_.target(), 53), big(lab_.target(), 7000);
    ASSERT_TRUE(dns.ok() && big.ok());
    App app;
    const Bytes query = {0xab, 0xcd, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 7, 'e', 'x', 'a', 'm', 'p', 'l',
                         'e', 3, 'c', 'o', 'm', 0, 0x00, 0x01, 0x00, 0x01};
    ASSERT_TRUE(app.send(53, query));
    auto answer = app.recv();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, query);
    EXPECT_EQ(answer->second, std::string(kTarget) + ":53");
    Bytes datagram(1372);  // a 1,400-byte IP datagram, the tunnel's MTU
    for (std::size_t i = 0; i < datagram.size(); ++i) datagram[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(app.send(7000, datagram));
    auto echoed = app.recv();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->first, datagram);
    EXPECT_EQ(echoed->second, std::string(kTarget) + ":7000");
    EXPECT_EQ(live_flows(), 2u);
  }

  Lab lab_;
  std::shared_ptr<GatedProtect> protect_ = std::make_shared<GatedProtect>();
  std::unique_ptr<test_node::Node> node_;
  std::unique_ptr<tw::async::Runtime> rt_;
  std::shared_ptr<tw_engine::mux::MuxPool> pool_;
  std::shared_ptr<tw_engine::Engine> engine_;
  std::unique_ptr<tw_engine::TunStack> stack_;
};

TEST_F(UdpLab, EchoDirect) {
  start(all_direct());
  expect_echoes();
}

TEST_F(UdpLab, EchoProxyThroughTheNodesMux) {
  start(Router::empty(), {}, /*with_node=*/true);
  expect_echoes();
  EXPECT_EQ(node_->stats().accepted, 1u) << "both flows share one mux session";
  EXPECT_EQ(node_->stats().mux_streams, 2u) << node_->stats().last_failure;
}

TEST_F(UdpLab, TheThousandTwentyFifthPairEvictsTheIdlestFlow) {
  start(all_direct());
  TargetEcho echo(lab_.target(), 7000);
  ASSERT_TRUE(echo.ok());
  auto log = outbound_testing::LogCapture::install();
  std::vector<std::unique_ptr<App>> apps;
  for (int i = 0; i < 1024; ++i) {
    apps.push_back(std::make_unique<App>());
    // One at a time, so that no burst overflows the adapter's queue; the first flow's
    // answer is its latest activity, so it stays the idlest.
    ASSERT_TRUE(apps.back()->send(7000, Bytes{1}));
    ASSERT_TRUE(apps.back()->recv()) << "flow " << i;
  }
  ASSERT_TRUE(eventually([&] { return live_flows() == 1024; }, 10s)) << live_flows();
  ASSERT_TRUE(eventually([&] { return echo.received() == 1024; }, 10s)) << echo.received();
  App newcomer;
  ASSERT_TRUE(newcomer.send(7000, Bytes{2}));
  auto reply = newcomer.recv();
  ASSERT_TRUE(reply) << "the new pair's datagram is carried";
  EXPECT_EQ(reply->first, Bytes{2});
  EXPECT_EQ(live_flows(), 1024u);
  const std::string evicted = "DEBUG tw_engine::udp: UDP table full, evicting the idlest flow (10.8.0.2:" +
                              std::to_string(apps[0]->port()) + ", " + kTarget + ":7000)";
  auto lines = log->lines("tw_engine::udp");
  EXPECT_NE(std::find(lines.begin(), lines.end(), evicted), lines.end());
}

TEST_F(UdpLab, SeventeenthQueuedDatagramIsDropped) {
  start(all_direct());
  TargetEcho echo(lab_.target(), 7000);
  ASSERT_TRUE(echo.ok());
  protect_->hold();  // the flow's task waits before it reads its queue
  App app;
  const auto before = stack_->stats()->tun_bytes_read.load();
  for (std::uint8_t i = 0; i < 17; ++i) ASSERT_TRUE(app.send(7000, Bytes{i}));
  ASSERT_TRUE(eventually([&] { return stack_->stats()->tun_bytes_read.load() - before >= 17u * 29; }));
  std::this_thread::sleep_for(100ms);  // the stack thread hands them to the table
  protect_->release();
  std::vector<Bytes> got;
  while (auto r = app.recv(500)) got.push_back(r->first);
  ASSERT_EQ(got.size(), 16u);
  for (std::uint8_t i = 0; i < 16; ++i) EXPECT_EQ(got[i], Bytes{i});
  EXPECT_EQ(echo.received(), 16);
}

TEST_F(UdpLab, DnsAndOtherFlowsExpireAfterTheirIdleTimes) {
  tw_engine::udp::FlowOptions flows;
  flows.dns_idle_timeout = 300ms;
  flows.idle_timeout = 1200ms;
  start(all_direct(), flows);
  TargetEcho dns(lab_.target(), 53), other(lab_.target(), 7000);
  ASSERT_TRUE(dns.ok() && other.ok());
  App app;
  ASSERT_TRUE(app.send(53, Bytes{1}));
  ASSERT_TRUE(app.recv());
  ASSERT_TRUE(app.send(7000, Bytes{2}));
  ASSERT_TRUE(app.recv());
  const auto last = Clock::now();
  EXPECT_EQ(live_flows(), 2u);
  ASSERT_TRUE(eventually([&] { return live_flows() == 1; }, 2s));
  EXPECT_GE(Clock::now() - last, 250ms) << "the DNS flow went after its idle time, not before";
  EXPECT_LT(Clock::now() - last, 1000ms);
  ASSERT_TRUE(eventually([&] { return live_flows() == 0; }, 3s));
  EXPECT_GE(Clock::now() - last, 1150ms);
  // A later datagram of the same pair makes a fresh flow.
  ASSERT_TRUE(app.send(7000, Bytes{3}));
  ASSERT_TRUE(app.recv());
  EXPECT_EQ(live_flows(), 1u);
}

TEST_F(UdpLab, QuicGuardRefusesProxiedUdp443) {
  start(Router::empty(), {}, /*with_node=*/true);
  TargetEcho quic(lab_.target(), 443), other(lab_.target(), 7000);
  ASSERT_TRUE(quic.ok() && other.ok());
  App app;
  // Off: UDP 443 is proxied like any port.
  ASSERT_TRUE(app.send(443, Bytes{1}));
  ASSERT_TRUE(app.recv());
  ASSERT_TRUE(app.send(7000, Bytes{2}));
  ASSERT_TRUE(app.recv());
  EXPECT_EQ(live_flows(), 2u);

  // On by an update: the live 443 flow goes, and its next datagrams are dropped at once.
  stack_->update_router(Router(RouterRules{.quic_guard = true}));
  ASSERT_TRUE(eventually([&] { return live_flows() == 1; }));
  ASSERT_TRUE(app.send(443, Bytes{3}));
  EXPECT_FALSE(app.recv(500));
  EXPECT_EQ(quic.received(), 1);
  ASSERT_TRUE(app.send(7000, Bytes{4}));
  auto reply = app.recv();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->first, Bytes{4});
  EXPECT_EQ(live_flows(), 1u);

  // Direct UDP 443 is not the guard's business.
  stack_->update_router(Router(RouterRules{.cidrs = {"203.0.113.0/24"}, .quic_guard = true}));
  ASSERT_TRUE(app.send(443, Bytes{5}));
  auto direct = app.recv();
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->first, Bytes{5});
}

}  // namespace
