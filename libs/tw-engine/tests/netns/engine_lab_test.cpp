// The packet engine end to end, as root in network namespaces: a real application in the
// client namespace reaches servers in the target namespace through twtun0 and the engine,
// Direct over the physical side and Proxy through the test node.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform_testing/proc_stats.h"
#include "support/lab.h"
#include "test_node/node.h"
#include "tw/async.h"
#include "tw_engine/outbound.h"
#include "tw_engine/stack.h"
#include "tw_lwip/testkit/log_capture.h"

namespace {

using namespace std::chrono_literals;
using namespace tw_engine::testing;
using tw_engine::Router;
using tw_engine::RouterRules;
using Clock = std::chrono::steady_clock;

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

Router direct_by_address() { return Router(RouterRules{.cidrs = {"203.0.113.0/24"}}); }
Router direct_by_name(std::string name) { return Router(RouterRules{.exact = {std::move(name)}}); }

// A ClientHello record carrying `name` as its server name.
std::vector<std::uint8_t> client_hello(const std::string& name) {
  std::vector<std::uint8_t> ext = {0x00, 0x00};
  const auto n = static_cast<std::uint16_t>(name.size());
  const std::uint16_t list = n + 3, ext_len = n + 5;
  ext.insert(ext.end(), {std::uint8_t(ext_len >> 8), std::uint8_t(ext_len), std::uint8_t(list >> 8),
                         std::uint8_t(list), 0x00, std::uint8_t(n >> 8), std::uint8_t(n)});
  ext.insert(ext.end(), name.begin(), name.end());
  std::vector<std::uint8_t> body = {0x03, 0x03};
  body.insert(body.end(), 32, 0x11);                  // random
  body.insert(body.end(), {0x00, 0x00, 0x02, 0x13, 0x01, 0x01, 0x00});  // no session id, one suite, null compression
  body.push_back(std::uint8_t(ext.size() >> 8));
  body.push_back(std::uint8_t(ext.size()));
  body.insert(body.end(), ext.begin(), ext.end());
  std::vector<std::uint8_t> hs = {0x01, 0x00, std::uint8_t(body.size() >> 8), std::uint8_t(body.size())};
  hs.insert(hs.end(), body.begin(), body.end());
  std::vector<std::uint8_t> record = {0x16, 0x03, 0x01, std::uint8_t(hs.size() >> 8), std::uint8_t(hs.size())};
  record.insert(record.end(), hs.begin(), hs.end());
  return record;
}

bool send_all(int fd, const std::vector<std::uint8_t>& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::vector<std::uint8_t> read_to_end(int fd, int* error = nullptr) {
  std::vector<std::uint8_t> all;
  std::uint8_t buffer[65536];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && error) *error = errno;
    if (n <= 0) break;
    all.insert(all.end(), buffer, buffer + n);
  }
  return all;
}

class EngineLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform_testing::running_as_root()) GTEST_SKIP() << "needs root";
    std::string why;
    ASSERT_TRUE(lab_.build(&why)) << why;
    ASSERT_TRUE(lab_.client().enter());  // the runtime's workers and the adapter live here
  }

  void start_engine(Router router, tw_engine::StackOptions options = {}, bool with_node = false) {
    rt_ = std::make_unique<tw::async::Runtime>(tw::async::RuntimeOptions{.workers = 4, .name = "lab-rt"});
    std::shared_ptr<tw_engine::NodeDialer> dialer;
    if (with_node) {
      test_node::NodeConfig cfg;
      cfg.listen_host = "10.99.0.2";
      cfg.private_key = test_node::x25519_generate().private_key;
      cfg.short_ids = {{0x6b, 0x1d}};
      cfg.uuids = {*test_node::parse_uuid(kUuid)};
      run_in(lab_.node(), [&] {
        auto n = test_node::Node::start(cfg);
        ASSERT_TRUE(n) << n.error().report();
        node_ = std::move(*n);
      });
      ASSERT_TRUE(node_);
      auto config = tw_proto::ClientConfig::create("10.99.0.2", node_->port(), kUuid, "xtls-rprx-vision",
                                                   "www.example.com", "SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc",
                                                   "6b1d", "chrome");
      ASSERT_TRUE(config);
      config->public_key = node_->public_key();
      config->dial_ip = asio::ip::make_address("10.99.0.2");
      dialer = tw_engine::Outbound::make(*config, protect_);  // the production dial
    }
    engine_ = tw_engine::Engine::make(dialer, std::move(router), protect_);
    platform::TunSettings settings{.name = "twtun0", .address = asio::ip::make_address_v4("10.8.0.2")};
    settings.address6 = asio::ip::make_address_v6("fd00:7477::2");
    auto device = platform::create_tun(settings, rt_->executor());
    ASSERT_TRUE(device) << device.error().report();
    std::string why;
    ASSERT_TRUE(lab_.route_into_tunnel(&why)) << why;
    auto stack = tw_engine::TunStack::start(rt_->handle(), engine_, *device, std::move(options));
    ASSERT_TRUE(stack) << stack.error().report();
    stack_ = std::move(*stack);
  }

  void TearDown() override {
    stack_.reset();
    rt_.reset();
    if (node_) node_->stop();
  }

  // Waits until `pred` holds, up to `limit`.
  template <class P>
  static bool eventually(P pred, std::chrono::milliseconds limit = 3000ms) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return pred();
  }

  Lab lab_;
  std::shared_ptr<BindToPhysical> protect_ = std::make_shared<BindToPhysical>();
  std::unique_ptr<test_node::Node> node_;
  std::unique_ptr<tw::async::Runtime> rt_;
  std::shared_ptr<tw_engine::Engine> engine_;
  std::unique_ptr<tw_engine::TunStack> stack_;
};

constexpr std::size_t kVolume = 50 * 1000 * 1000;

void expect_intact_both_ways(const platform_testing::ScopedNetns& target, std::uint16_t port) {
  Exchange at_server, at_client;
  {
    Server server(target, port, [&](int fd) { at_server = exchange(fd, kVolume, 0xd0d0); });
    ASSERT_TRUE(server.ok());
    const int fd = connect_to(kTarget, port);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    set_timeouts(fd, 60);
    at_client = exchange(fd, kVolume, 0xc1c1);
    ::close(fd);
  }  // the server's handler has finished once it is gone
  EXPECT_EQ(at_client.sent, kVolume);
  EXPECT_EQ(at_server.received, kVolume) << "server read error " << at_server.read_error << ", client read error "
                                         << at_client.read_error;
  EXPECT_EQ(at_client.received, kVolume);
  EXPECT_EQ(at_client.sent_digest, at_server.received_digest);
  EXPECT_EQ(at_server.sent_digest, at_client.received_digest);
}

TEST_F(EngineLab, DirectCarries50MegabytesEachWayIntact) {
  start_engine(direct_by_address());
  expect_intact_both_ways(lab_.target(), 7001);
  EXPECT_GE(protect_->calls.load(), 1);
  EXPECT_EQ(stack_->stats()->tcp_accepted.load(), 1u);
}

TEST_F(EngineLab, ProxyCarries50MegabytesEachWayThroughTheNode) {
  start_engine(Router::empty(), {}, /*with_node=*/true);
  expect_intact_both_ways(lab_.target(), 7002);
  EXPECT_EQ(node_->stats().vless_ok, 1u) << node_->stats().last_failure;
}

// The server finishes first and then reads slowly; both FINs pass while the
// application's last bytes still wait in the flow, and none of them may be lost.
TEST_F(EngineLab, ApplicationBytesStillInFlightWhenBothSidesClosedArrive) {
  start_engine(direct_by_address());
  constexpr std::size_t kUp = 6 * 1000 * 1000;
  Digest at_server;
  std::string server_digest;
  std::atomic<bool> served{false};
  Server server(lab_.target(), 7005, [&](int fd) {
    ::send(fd, "bye", 3, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::vector<std::uint8_t> buffer(16384);
    while (true) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      at_server.add(buffer.data(), static_cast<std::size_t>(n));
      std::this_thread::sleep_for(1ms);
    }
    server_digest = at_server.hex();
    served = true;
  }, 16384);
  const int fd = connect_to(kTarget, 7005);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  Exchange at_client = exchange(fd, kUp, 0xc1c1);
  ::close(fd);
  ASSERT_TRUE(eventually([&] { return served.load(); }, 30000ms));
  EXPECT_EQ(at_client.received, 3u);
  EXPECT_EQ(at_server.count, kUp);
  EXPECT_EQ(server_digest, at_client.sent_digest);
}

TEST_F(EngineLab, RejectResetsWithoutAFlow) {
  Router router = Router::empty();
  router.add_cidr("203.0.113.10/32", tw_engine::RouteDecision::Reject);
  start_engine(std::move(router));
  Server server(lab_.target(), 7003, [](int) {});
  // lwIP completes the handshake first; the reset may reach the socket before connect()
  // returns (a busy machine), or after it, at the first read.
  const int fd = connect_to(kTarget, 7003);
  int error = errno;
  if (fd >= 0) {
    error = 0;
    read_to_end(fd, &error);
    ::close(fd);
  }
  EXPECT_EQ(error, ECONNRESET) << std::strerror(error);
  EXPECT_EQ(stack_->stats()->tcp_accepted.load(), 0u);
  EXPECT_EQ(stack_->stats()->live_tcp_flows.load(), 0u);
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(EngineLab, Ipv6ConnectIsRefusedAtOnce) {
  start_engine(direct_by_address());
  const auto begun = Clock::now();
  const int fd = connect_to("2001:db8::1", 443);
  const int error = errno;
  EXPECT_LT(fd, 0);
  EXPECT_EQ(error, ECONNREFUSED);  // the kernel took our RST, checksum and all
  EXPECT_LT(Clock::now() - begun, 1000ms);
}

TEST_F(EngineLab, SniDecidesAtOnceAndSniffedBytesReachTheServerFirst) {
  // The address alone would go to a node that does not exist; the name makes it Direct.
  start_engine(direct_by_name("direct.example"));
  const auto hello = client_hello("Direct.Example");
  const std::vector<std::uint8_t> later(3000, 0x42);
  std::vector<std::uint8_t> at_server;
  std::atomic<bool> served{false};
  std::atomic<std::int64_t> first_byte_ms{-1};
  const auto begun = Clock::now();
  Server server(lab_.target(), 443, [&](int fd) {
    std::uint8_t b;
    if (::recv(fd, &b, 1, MSG_PEEK) == 1) {
      first_byte_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
    }
    at_server = read_to_end(fd);
    served = true;
  });
  const int fd = connect_to(kTarget, 443);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_TRUE(send_all(fd, hello));
  ASSERT_TRUE(eventually([&] { return first_byte_ms.load() >= 0; }));
  EXPECT_LT(first_byte_ms.load(), 400);  // no wait for the 600 ms sniff limit
  ASSERT_TRUE(send_all(fd, later));
  ::shutdown(fd, SHUT_WR);
  read_to_end(fd);
  ::close(fd);
  ASSERT_TRUE(eventually([&] { return served.load(); }));
  std::vector<std::uint8_t> expected = hello;
  expected.insert(expected.end(), later.begin(), later.end());
  EXPECT_EQ(at_server, expected);
}

TEST_F(EngineLab, ServerThatSpeaksFirstIsReachedAfterTheSniffLimit) {
  start_engine(direct_by_address());
  const std::string greeting = "220 ready\r\n";
  Server server(lab_.target(), 25, [&](int fd) {
    ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    read_to_end(fd);
  });
  const auto begun = Clock::now();
  const int fd = connect_to(kTarget, 25);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  char buffer[64];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  const auto waited = Clock::now() - begun;
  ::close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(greeting.size()));
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), greeting);
  EXPECT_GE(waited, 600ms);
  EXPECT_LT(waited, 2000ms);
}

TEST_F(EngineLab, AlwaysDirectAddressIsNotSniffed) {
  start_engine(Router(RouterRules{.always_direct = {kTarget}}));
  const std::string greeting = "220 ready\r\n";
  Server server(lab_.target(), 26, [&](int fd) {
    ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    read_to_end(fd);
  });
  const auto begun = Clock::now();
  const int fd = connect_to(kTarget, 26);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  char buffer[64];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  const auto waited = Clock::now() - begun;
  ::close(fd);
  EXPECT_EQ(n, static_cast<ssize_t>(greeting.size()));
  EXPECT_LT(waited, 400ms);  // decided at once, no 600 ms sniff wait
}

TEST_F(EngineLab, FailedDirectConnectResetsTheApplication) {
  tw_lwip_sys::testkit::LogCapture logs;
  start_engine(direct_by_address());
  const int fd = connect_to(kTarget, 7999);  // nothing listens there
  ASSERT_GE(fd, 0) << std::strerror(errno);
  int error = 0;
  read_to_end(fd, &error);
  ::close(fd);
  EXPECT_EQ(error, ECONNRESET);
  EXPECT_TRUE(eventually([&] {
    for (const auto& l : logs.lines()) {
      if (l.target == "tw_engine::tcp_flow" && l.message.starts_with("tcp 203.0.113.10:7999 (Direct) connect failed: ")) {
        return true;
      }
    }
    return false;
  }));
}

// An application that stops reading: the flow's queue towards it never drains, the relay
// goes idle and closes, and the sweep resets the flow once closing took too long.
TEST_F(EngineLab, FlowThatCannotFinishClosingIsResetBySweep) {
  tw_engine::StackOptions options{.sweep = 100ms};
  options.flow.relay.idle_timeout = 300ms;
  options.flow.closing_limit = 500ms;
  start_engine(Router(RouterRules{.always_direct = {kTarget}}), std::move(options));
  Server server(lab_.target(), 7006, [](int fd) {
    std::vector<std::uint8_t> bulk(4 * 1000 * 1000, 7);
    ::send(fd, bulk.data(), bulk.size(), MSG_NOSIGNAL);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  set_timeouts(fd, 10);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(7006);
  ::inet_pton(AF_INET, kTarget, &a.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  ASSERT_TRUE(eventually([&] { return stack_->stats()->live_tcp_flows.load() == 1; }));
  const auto begun = Clock::now();
  ASSERT_TRUE(eventually([&] { return stack_->stats()->live_tcp_flows.load() == 0; }, 5000ms));
  const auto took = Clock::now() - begun;
  EXPECT_GE(took, 500ms);  // idle period, then more than the closing limit
  int error = 0;
  read_to_end(fd, &error);
  ::close(fd);
  EXPECT_EQ(error, ECONNRESET);
}

TEST_F(EngineLab, ConnectAndCloseWithoutDataEndsWithAFin) {
  tw_lwip_sys::testkit::LogCapture logs;
  start_engine(direct_by_address());
  Server server(lab_.target(), 7004, [](int) {});
  const int fd = connect_to(kTarget, 7004);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ::shutdown(fd, SHUT_WR);
  int error = 0;
  const auto rest = read_to_end(fd, &error);
  ::close(fd);
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(error, 0);  // a FIN, not a reset
  EXPECT_EQ(server.accepted(), 0);  // never decided, never connected
  EXPECT_TRUE(eventually([&] { return stack_->stats()->live_tcp_flows.load() == 0; }));
}

TEST_F(EngineLab, RerouteResetsProxiedFlowsOfADomainThatBecameDirect) {
  tw_lwip_sys::testkit::LogCapture logs;
  start_engine(Router::empty(), {}, /*with_node=*/true);
  Server server(lab_.target(), 8443, [](int fd) { read_to_end(fd); });
  const int fd = connect_to(kTarget, 8443);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_TRUE(send_all(fd, client_hello("moved.example")));
  ASSERT_TRUE(eventually([&] { return server.accepted() == 1; }, 5000ms)) << node_->stats().last_failure;

  stack_->update_router(direct_by_name("moved.example"));
  int error = 0;
  read_to_end(fd, &error);
  ::close(fd);
  EXPECT_EQ(error, ECONNRESET);
  EXPECT_TRUE(eventually([&] {
    return !logs.matching("rerouted 1 tcp + 0 udp flow(s) after routing change").empty();
  }));
}

// The server closes first, so lwIP sends the first FIN and keeps the 4-tuple in
// TIME-WAIT; the client (which closed second) reuses its port at once. Each new SYN lies
// past the old connection's sequence and opens a new connection instead of stalling.
TEST_F(EngineLab, SourcePortStillInTimeWaitConnectsAgain) {
  start_engine(Router(RouterRules{.always_direct = {kTarget}}));
  EpollServer server(lab_.target(), 7010, EpollServer::Mode::Answer);
  ASSERT_TRUE(server.ok());
  constexpr std::uint16_t kPort = 41000;
  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Far below the seconds a stalled reopen would take (the client's SYN retries). The
    // client's own kernel may still wait for the last ACK of the previous round (LAST-ACK)
    // and refuse the port for a moment; that wait is not the engine's.
    int fd = -1;
    for (int tries = 0; tries < 100; ++tries) {
      fd = connect_to(kTarget, 7010, 3, kPort);
      if (fd >= 0 || errno != EADDRNOTAVAIL) break;
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    int error = 0;
    const auto reply = read_to_end(fd, &error);
    ::close(fd);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(std::string(reply.begin(), reply.end()).ends_with("ok"));
    // The engine's FIN has passed, and the client's too: lwIP holds the tuple in TIME-WAIT.
    ASSERT_TRUE(eventually([&] { return stack_->stats()->live_tcp_flows.load() == 0; }, 10000ms));
  }
  EXPECT_EQ(stack_->stats()->tcp_accepted.load(), 5u);
}

// lwIP has 512 TCP PCBs. With all of them held by live flows, one more connection gets no
// handshake (its SYN finds no PCB), the flows that hold them go on carrying bytes, and
// the newcomer gets in once one of them has gone.
TEST_F(EngineLab, FlowPastThePcbPoolIsRefusedWhileTheOthersRun) {
  start_engine(Router(RouterRules{.always_direct = {kTarget}}));
  EpollServer server(lab_.target(), 7011, EpollServer::Mode::Echo);
  ASSERT_TRUE(server.ok());
  constexpr int kPool = 512;
  std::vector<int> held;
  for (int i = 0; i < kPool; ++i) {
    const int fd = connect_to(kTarget, 7011, 10);
    ASSERT_GE(fd, 0) << "flow " << i << ": " << std::strerror(errno);
    held.push_back(fd);
  }
  ASSERT_TRUE(eventually([&] { return stack_->stats()->live_tcp_flows.load() == kPool; }, 10000ms));

  const int refused = connect_to(kTarget, 7011, 2);
  EXPECT_LT(refused, 0) << "no PCB is left for a 513th connection";
  if (refused >= 0) ::close(refused);

  for (int fd : {held.front(), held[kPool / 2], held.back()}) {
    const std::string ping = "ping";
    ASSERT_EQ(::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL), 4);
    char buffer[16];
    ASSERT_EQ(::recv(fd, buffer, sizeof buffer, 0), 4) << std::strerror(errno);
    EXPECT_EQ(std::string(buffer, 4), ping);
  }
  EXPECT_EQ(stack_->stats()->live_tcp_flows.load(), static_cast<std::uint64_t>(kPool));

  ::close(held[1]);
  held.erase(held.begin() + 1);
  const int later = connect_to(kTarget, 7011, 20);
  EXPECT_GE(later, 0) << std::strerror(errno);
  if (later >= 0) held.push_back(later);
  for (int fd : held) ::close(fd);
}

// One application stops reading a large download; another flow moves 50 MB each way at
// the same time. The stalled flow holds its own buffers, never the others'.
TEST_F(EngineLab, StalledReaderDoesNotStarveABulkStream) {
  start_engine(direct_by_address());
  std::atomic<bool> release{false};
  Server flood(lab_.target(), 7012, [&](int fd) {
    std::vector<std::uint8_t> bulk(1 << 20, 9);
    set_timeouts(fd, 1);
    while (!release.load()) {
      if (::send(fd, bulk.data(), bulk.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    }
  });
  const int stalled = connect_to(kTarget, 7012);
  ASSERT_GE(stalled, 0) << std::strerror(errno);
  ASSERT_TRUE(eventually([&] { return flood.accepted() == 1; }, 5000ms));
  std::this_thread::sleep_for(1500ms);  // the stalled flow fills everything it may hold

  expect_intact_both_ways(lab_.target(), 7013);
  // The bulk flow leaves the engine a moment after its last byte; the stalled one stays.
  EXPECT_TRUE(eventually([&] { return stack_->stats()->live_tcp_flows.load() == 1u; }, 5000ms))
      << "the stalled flow is still there, alone: " << stack_->stats()->live_tcp_flows.load();
  release = true;
  ::close(stalled);
}

// A hundred uploads at once, each answered by a short download: the engine's own drop
// counters stay at zero, whatever the senders had to retransmit.
TEST_F(EngineLab, HundredConcurrentStreamsLoseNoPacketInsideTheEngine) {
  start_engine(direct_by_address());
  constexpr int kStreams = 100;
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer the engine runs several times slower: the same hundred streams,
  // each with less to move, fit the exchange's time.
  constexpr std::size_t kUp = 400 * 1000, kDown = 64 * 1000;
#else
  constexpr std::size_t kUp = 4 * 1000 * 1000, kDown = 256 * 1000;
#endif
  std::vector<Exchange> at_server(kStreams), at_client(kStreams);
  std::mutex mu;
  const long long retrans_before = platform_testing::tcp_counter("RetransSegs");
  {
    Server server(lab_.target(), 7010, [&](int fd) {
      // The client's first two bytes name its slot.
      std::uint8_t id[2];
      if (::recv(fd, id, 2, MSG_WAITALL) != 2) return;
      const int slot = id[0] << 8 | id[1];
      if (slot >= kStreams) return;
      set_timeouts(fd, 60);
      Exchange e = exchange(fd, kDown, 0x5e00 + slot);
      std::lock_guard lock(mu);
      at_server[slot] = std::move(e);
    });
    ASSERT_TRUE(server.ok());
    std::vector<std::thread> clients;
    for (int i = 0; i < kStreams; ++i) {
      clients.emplace_back([&, i] {
        const int fd = connect_to(kTarget, 7010, 30);
        if (fd < 0) return;
        set_timeouts(fd, 60);
        const std::uint8_t id[2] = {std::uint8_t(i >> 8), std::uint8_t(i)};
        if (::send(fd, id, 2, MSG_NOSIGNAL) == 2) at_client[i] = exchange(fd, kUp, 0xc100 + i);
        ::close(fd);
      });
    }
    for (auto& t : clients) t.join();
  }
  const long long retrans = platform_testing::tcp_counter("RetransSegs") - retrans_before;
  for (int i = 0; i < kStreams; ++i) {
    EXPECT_EQ(at_client[i].sent, kUp) << "stream " << i;
    EXPECT_EQ(at_server[i].received, kUp) << "stream " << i;
    EXPECT_EQ(at_client[i].received, kDown) << "stream " << i;
    EXPECT_EQ(at_server[i].received_digest, at_client[i].sent_digest) << "stream " << i;
    EXPECT_EQ(at_client[i].received_digest, at_server[i].sent_digest) << "stream " << i;
  }
  const auto& d = stack_->stats()->dropped;
  EXPECT_EQ(d.tun_read.load(), 0u);
  EXPECT_EQ(d.input_queue.load(), 0u);
  EXPECT_EQ(d.pbuf_pool.load(), 0u);
  EXPECT_EQ(d.lwip_input.load(), 0u);
  EXPECT_EQ(d.tcp_write_mem.load(), 0u);
  EXPECT_EQ(d.output_queue.load(), 0u);
  EXPECT_EQ(d.tun_write.load(), 0u);
  std::printf("100 streams: %lld segments retransmitted by the client side; drops: [%s]\n", retrans,
              tw_engine::drop_summary(d).c_str());
}

}  // namespace
