// A real session in a namespace of the test's own: the kernel's route table, a real TUN
// adapter and traffic through it to a server in a second namespace behind a veth link.
//
//   client ns: veth "phys0" 10.98.0.2/24, default via 10.98.0.1; twtun0 made by the session
//   target ns: veth 10.98.0.1/24 and 203.0.113.10/32 on lo, an echo server on port 7
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/route_table.h"
#include "platform_testing/lab_link.h"
#include "platform_testing/netns.h"
#include "test_node/lab.h"
#include "tw/async.h"
#include "tw/log.h"
#include "tw/testing/log_lines.h"
#include "tw_net/session.h"

namespace fs = std::filesystem;
using namespace tw_net;
using platform_testing::TargetServer;
using LabNode = platform_testing::HostedInNetns<test_node::Node>;

namespace {

class NoDialer final : public tw_engine::NodeDialer {
 public:
  asio::awaitable<tw::Result<tw_engine::RelayHalves>> dial_tcp(tw_engine::Destination, tw_engine::Bytes) override {
    co_return tw::fail("no node in this test");
  }
};

// Answers each datagram to 203.0.113.10:5353 with the same bytes, for up to `count` datagrams.
class UdpEchoServer {
 public:
  UdpEchoServer(const platform_testing::ScopedNetns& ns, int count) {
    thread_ = std::thread([this, &ns, count] {
      if (!ns.enter()) return;
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(5353);
      ::inet_pton(AF_INET, "203.0.113.10", &address.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return ::close(fd), void();
      ready_ = true;
      char buffer[2048];
      for (int i = 0; i < count; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10'000) <= 0) break;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) break;
        ::sendto(fd, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
      }
      ::close(fd);
    });
    for (int i = 0; i < 200 && !ready_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~UdpEchoServer() { thread_.join(); }
  bool ready() const { return ready_; }

 private:
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

// Sends one datagram to the UDP echo server and waits up to 5 s for it to come back.
bool udp_round_trip(const std::string& payload) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(5353);
  ::inet_pton(AF_INET, "203.0.113.10", &address.sin_addr);
  ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  pollfd p{fd, POLLIN, 0};
  std::string got(2048, '\0');
  ssize_t n = -1;
  if (::poll(&p, 1, 5'000) > 0) n = ::recv(fd, got.data(), got.size(), 0);
  ::close(fd);
  return n == static_cast<ssize_t>(payload.size()) && got.substr(0, payload.size()) == payload;
}

// Sends `size` bytes to the echo server and reads them back within 20 s.
bool echo_round_trip(std::size_t size) {
  const int fd = platform_testing::connect_to_target(7, 20);
  if (fd < 0) return false;
  std::string sent(size, '\0');
  for (std::size_t i = 0; i < size; ++i) sent[i] = static_cast<char>(i * 7 + 3);
  std::string got;
  std::thread writer([&] { (void)::write(fd, sent.data(), sent.size()); });
  char buffer[65536];
  while (got.size() < size) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  writer.join();
  ::close(fd);
  return got == sent;
}

// Every row of the table, metrics included, in a fixed order.
std::vector<platform::RouteRow> sorted_rows(platform::RouteTable& table) {
  auto rows = table.list().value_or(std::vector<platform::RouteRow>{});
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::tie(a.destination, a.prefix, a.if_index, a.gateway, a.metric) <
           std::tie(b.destination, b.prefix, b.if_index, b.gateway, b.metric);
  });
  return rows;
}

// The kernel removes an adapter once its last handle is closed, which may be a moment after
// the session let go of it; its own link routes go with it.
void wait_until_adapter_gone() {
  for (int i = 0; i < 500 && ::if_nametoindex("twtun0") != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class SessionNetns : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_testing::running_as_root()) << "network namespace tests need root";
    client_ = std::make_unique<platform_testing::ScopedNetns>("tw-sc");
    target_ = std::make_unique<platform_testing::ScopedNetns>("tw-st");
    ASSERT_TRUE(client_->ok() && target_->ok());
    ASSERT_EQ(platform_testing::link_client_to_target(*client_, *target_), "");
    ASSERT_EQ(target_->run({"ip", "route", "add", "10.8.0.0/24", "via", "10.98.0.2"}), 0);
    std::string pattern = (fs::temp_directory_path() / "tw-sessionns-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    config_ = SessionConfig::default_config();
    config_.state_dir = root_ / "tarnwell" / "state";
    config_.ipv6 = false;
  }
  void TearDown() override { fs::remove_all(root_); }

  SessionDeps deps(tw::async::Runtime& runtime, std::shared_ptr<platform::RouteTable> table) {
    SessionDeps d;
    d.routes = std::move(table);
    d.runtime = runtime.handle();
    d.state_root = root_;
    d.make_link = [](const tw_proto::ClientConfig&, std::shared_ptr<tw_engine::net::ProtectSocket>) {
      return NodeLink{std::make_shared<NoDialer>(), {}, {}};
    };
    return d;
  }

  static tw_engine::RouterRules everything_direct() {
    tw_engine::RouterRules rules;
    rules.cidrs = {"0.0.0.0/0"};
    return rules;
  }

  static tw_proto::ClientConfig node() {
    tw_proto::ClientConfig node;
    node.server = "203.0.113.7";
    node.port = 443;
    return node;
  }

  std::unique_ptr<platform_testing::ScopedNetns> client_, target_;
  fs::path root_;
  SessionConfig config_;
};

TEST_F(SessionNetns, UpCarriesTrafficAndDownRestoresTheWholeTable) {
  ASSERT_TRUE(client_->enter());
  tw::testing::LogLines* log = &tw::testing::LogLines::install();
  auto table = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
  const auto before = sorted_rows(*table);
  tw::async::Runtime runtime({.workers = 2, .name = "session-test"});

  auto started = runtime.handle().spawn(Session::start(config_, node(), everything_direct(), deps(runtime, table))).wait();
  ASSERT_TRUE(started && *started) << (started ? started->error().report() : started.error().report());
  std::unique_ptr<Session> session = std::move(**started);
  EXPECT_TRUE(log->has("INFO VPN up on twtun0 (10.8.0.2 → [203.0.113.7])"));

  std::string routes;
  client_->run({"ip", "route", "show"}, &routes);
  EXPECT_NE(routes.find("0.0.0.0/1 dev twtun0"), std::string::npos) << routes;
  EXPECT_NE(routes.find("128.0.0.0/1 dev twtun0"), std::string::npos) << routes;
  EXPECT_NE(routes.find("203.0.113.7 via 10.98.0.1 dev phys0"), std::string::npos) << routes;
  EXPECT_TRUE(fs::exists(config_.state_dir / "netstate.json"));

  {
    TargetServer server(*target_, TargetServer::Kind::Echo);
    ASSERT_TRUE(server.ready());
    EXPECT_TRUE(echo_round_trip(200'000));
  }

  // A node host route deleted by hand is back after one watchdog pass.
  ASSERT_EQ(client_->run({"ip", "route", "del", "203.0.113.7/32"}), 0);
  session->check_routes();
  client_->run({"ip", "route", "show"}, &routes);
  EXPECT_NE(routes.find("203.0.113.7 via 10.98.0.1 dev phys0"), std::string::npos) << routes;

  EXPECT_EQ(session->drop(), 0u);
  EXPECT_TRUE(log->has("INFO VPN down (0 undo step(s) failed)"));
  for (const auto& l : log->lines()) EXPECT_FALSE(l.starts_with("DEBUG undo")) << l;
  session.reset();
  EXPECT_FALSE(fs::exists(config_.state_dir / "netstate.json"));
  wait_until_adapter_gone();
  EXPECT_EQ(sorted_rows(*table), before);
}

TEST_F(SessionNetns, TheEndOfASessionResetsTheConnectionsThroughIt) {
  ASSERT_TRUE(client_->enter());
  auto table = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
  tw::async::Runtime runtime({.workers = 2, .name = "session-test"});
  auto started = runtime.handle().spawn(Session::start(config_, node(), everything_direct(), deps(runtime, table))).wait();
  ASSERT_TRUE(started && *started) << (started ? started->error().report() : started.error().report());
  std::unique_ptr<Session> session = std::move(**started);

  TargetServer server(*target_, TargetServer::Kind::Download);
  ASSERT_TRUE(server.ready());
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8080);
  ::inet_pton(AF_INET, "203.0.113.10", &address.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  // A download under way: a good part of a megabyte has come through the tunnel.
  char buffer[65536];
  std::size_t got = 0;
  while (got < 1'000'000) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5'000), 1);
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }

  // Read on while the session ends: the download stops with a reset, not a silent stall.
  const auto stop_began = std::chrono::steady_clock::now();
  std::thread stopper([&] { session->drop(); });
  int end = 0;  // the errno that ended the reads, or -1 for an orderly end
  while (end == 0 && std::chrono::steady_clock::now() - stop_began < std::chrono::seconds(10)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) != 1) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) end = errno;
    if (n == 0) end = -1;
  }
  const auto took = std::chrono::steady_clock::now() - stop_began;
  stopper.join();
  ::close(fd);
  EXPECT_EQ(end, ECONNRESET) << (end > 0 ? std::strerror(end) : end < 0 ? "orderly end" : "still open");
  EXPECT_LT(took, std::chrono::seconds(1));
  session.reset();
  wait_until_adapter_gone();
}

TEST_F(SessionNetns, AKilledSessionLeavesAJournalTheNextStartRecovers) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (!client_->enter()) ::_exit(2);
    auto table = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
    tw::async::Runtime runtime({.workers = 2, .name = "doomed"});
    auto started = runtime.handle().spawn(Session::start(config_, node(), everything_direct(), deps(runtime, table))).wait();
    const char ok = started && *started ? 'y' : 'n';
    (void)::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(fs::exists(config_.state_dir / "netstate.json"));
  std::string routes;
  client_->run({"ip", "route", "show", "0.0.0.0/1"}, &routes);
  EXPECT_EQ(routes, "");  // the adapter went with the process, and its routes with it

  ASSERT_TRUE(client_->enter());
  tw::testing::LogLines* log = &tw::testing::LogLines::install();
  auto table = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
  tw::async::Runtime runtime({.workers = 2, .name = "session-test"});
  auto started = runtime.handle().spawn(Session::start(config_, node(), everything_direct(), deps(runtime, table))).wait();
  ASSERT_TRUE(started && *started) << (started ? started->error().report() : started.error().report());
  EXPECT_TRUE(log->has("WARN recovered 3 network change(s) left by a previous session"));
  client_->run({"ip", "route", "show"}, &routes);
  EXPECT_NE(routes.find("203.0.113.7 via 10.98.0.1 dev phys0"), std::string::npos) << routes;
  (**started)->drop();
}

TEST_F(SessionNetns, AnotherVpnsHalfRouteRefusesTheStart) {
  ASSERT_EQ(client_->run({"ip", "route", "add", "128.0.0.0/1", "via", "10.98.0.1", "dev", "phys0"}), 0);
  ASSERT_TRUE(client_->enter());
  auto table = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
  tw::async::Runtime runtime({.workers = 2, .name = "session-test"});
  auto started = runtime.handle().spawn(Session::start(config_, node(), everything_direct(), deps(runtime, table))).wait();
  ASSERT_TRUE(started);
  ASSERT_FALSE(*started);
  EXPECT_EQ(started->error().report(), "other-vpn:" + std::to_string(::if_nametoindex("phys0")));
}

TEST_F(SessionNetns, ProxiedTrafficGoesThroughTheNodeAndTheProbePasses) {
  constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  LabNode node_host(*target_, [] { return test_node::start_lab_node(kUuid); });
  ASSERT_NE(node_host.get(), nullptr);
  // The probe asks the node for http://203.0.113.10/api/v1/ping/; any HTTP answer passes.
  TargetServer http(*target_, TargetServer::Kind::Http404);
  ASSERT_TRUE(http.ready());

  ASSERT_TRUE(client_->enter());
  tw::testing::LogLines* log = &tw::testing::LogLines::install();
  auto table = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
  const auto before = sorted_rows(*table);
  tw::async::Runtime runtime({.workers = 2, .name = "session-test"});

  auto client = tw_proto::ClientConfig::create("10.98.0.1", 8443, kUuid, "xtls-rprx-vision", "www.example.com",
                                               "SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc", "6b1d", "chrome");
  ASSERT_TRUE(client);
  client->public_key = node_host.get()->public_key();
  auto d = deps(runtime, table);
  d.make_link = [&runtime](const tw_proto::ClientConfig& node, std::shared_ptr<tw_engine::net::ProtectSocket> protect) {
    return make_node_link(node, std::move(protect), runtime.handle().executor());
  };
  tw_engine::ProbeTarget probe;
  probe.host = "203.0.113.10";
  d.probe_target = probe;

  auto started = runtime.handle().spawn(Session::start(config_, *client, tw_engine::RouterRules{}, d)).wait();
  ASSERT_TRUE(started && *started) << (started ? started->error().report() : started.error().report());
  std::unique_ptr<Session> session = std::move(**started);
  EXPECT_TRUE(log->has("INFO node probe OK"));
  EXPECT_TRUE(log->has("INFO VPN up on twtun0 (10.8.0.2 → [10.98.0.1])"));
  std::string routes;
  client_->run({"ip", "route", "show"}, &routes);
  EXPECT_NE(routes.find("\n10.98.0.1 dev phys0"), std::string::npos) << routes;
  {
    TargetServer server(*target_, TargetServer::Kind::Echo);
    ASSERT_TRUE(server.ready());
    EXPECT_TRUE(echo_round_trip(300'000));
  }
  {
    // Proxied UDP rides a mux.cool session to the node.
    UdpEchoServer udp(*target_, 2);
    ASSERT_TRUE(udp.ready());
    EXPECT_TRUE(udp_round_trip("dns-like query"));
    EXPECT_TRUE(udp_round_trip(std::string(1200, 'u')));
  }
  EXPECT_GE(node_host.get()->stats().mux_streams, 1u);
  EXPECT_GE(node_host.get()->stats().vless_ok, 2u);  // the probe and the echo
  EXPECT_EQ(session->drop(), 0u);
  session.reset();
  wait_until_adapter_gone();
  EXPECT_EQ(sorted_rows(*table), before);
}

// The watchdog's passes over a session that found the user's own host route to the node
// (with a metric of its own) in place: a rebuild, then the gateway moves away and back.
// `unreachable` makes the first pass rebuild. Returns what failed, or "" when every pass
// left the node's route where it belongs.
std::string rebuild_and_move_back(Session& session, const platform_testing::ScopedNetns& ns,
                                  std::atomic<int>& unreachable_seconds) {
  std::string routes;
  unreachable_seconds = 6;
  session.check_routes();
  unreachable_seconds = 0;
  ns.run({"ip", "route", "show", "203.0.113.7"}, &routes);
  if (routes.find("metric 50") != std::string::npos) return "the rebuild left the user's route: " + routes;
  if (routes.find("203.0.113.7 via 10.98.0.1 dev phys0") == std::string::npos) return "no route after the rebuild: " + routes;
  for (const char* gateway : {"10.98.0.3", "10.98.0.1"}) {
    if (ns.run({"ip", "route", "replace", "default", "via", gateway, "dev", "phys0"}) != 0) return "replace default";
    session.check_routes();
    ns.run({"ip", "route", "show", "203.0.113.7"}, &routes);
    if (routes.find(std::string("203.0.113.7 via ") + gateway + " dev phys0") == std::string::npos) {
      return std::string("not moved to ") + gateway + ": " + routes;
    }
  }
  return "";
}

class UserRoutesNetns : public SessionNetns {
 protected:
  void SetUp() override {
    SessionNetns::SetUp();
    ASSERT_EQ(client_->run({"ip", "route", "add", "203.0.113.7/32", "via", "10.98.0.1", "dev", "phys0", "metric", "50"}),
              0);
  }
  SessionDeps watched_deps(tw::async::Runtime& runtime, std::shared_ptr<platform::RouteTable> table) {
    auto d = deps(runtime, std::move(table));
    d.make_link = [this](const tw_proto::ClientConfig&, std::shared_ptr<tw_engine::net::ProtectSocket>) {
      NodeLink link{std::make_shared<NoDialer>(), {}, {}};
      link.unreachable_for = [this] { return std::chrono::steady_clock::duration(std::chrono::seconds(unreachable_)); };
      return link;
    };
    return d;
  }
  std::atomic<int> unreachable_{0};
};

TEST_F(UserRoutesNetns, AUsersNodeRouteSurvivesARebuildAMoveAndADisconnect) {
  ASSERT_TRUE(client_->enter());
  tw::testing::LogLines* log = &tw::testing::LogLines::install();
  auto table = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
  const auto before = sorted_rows(*table);
  tw::async::Runtime runtime({.workers = 2, .name = "session-test"});
  auto started =
      runtime.handle().spawn(Session::start(config_, node(), everything_direct(), watched_deps(runtime, table))).wait();
  ASSERT_TRUE(started && *started) << (started ? started->error().report() : started.error().report());
  std::unique_ptr<Session> session = std::move(**started);
  EXPECT_TRUE(log->has("INFO route 203.0.113.7/32 already present, not touching it"));

  EXPECT_EQ(rebuild_and_move_back(*session, *client_, unreachable_), "");
  EXPECT_EQ(session->drop(), 0u);
  session.reset();
  wait_until_adapter_gone();
  EXPECT_EQ(sorted_rows(*table), before);
  std::string routes;
  client_->run({"ip", "route", "show", "203.0.113.7"}, &routes);
  // As the user made it (ip's default protocol, which it does not print), not as ours.
  EXPECT_EQ(routes, "203.0.113.7 via 10.98.0.1 dev phys0 metric 50 \n");
}

TEST_F(UserRoutesNetns, AUsersNodeRouteComesBackWhenTheNextStartRecoversAKilledSession) {
  ASSERT_TRUE(client_->enter());
  auto table = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
  const auto before = sorted_rows(*table);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    std::string failure = "start";
    tw::async::Runtime runtime({.workers = 2, .name = "doomed"});
    auto started =
        runtime.handle().spawn(Session::start(config_, node(), everything_direct(), watched_deps(runtime, table))).wait();
    if (started && *started) failure = rebuild_and_move_back(***started, *client_, unreachable_);
    const std::string text = failure.empty() ? "y" : failure;
    (void)::write(report[1], text.data(), text.size());
    ::pause();  // killed here, the session still up
    ::_exit(0);
  }
  ::close(report[1]);
  char buffer[4096];
  const ssize_t n = ::read(report[0], buffer, sizeof buffer);
  ::close(report[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_GT(n, 0);
  ASSERT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "y");
  ASSERT_TRUE(fs::exists(config_.state_dir / "netstate.json"));
  wait_until_adapter_gone();

  tw::testing::LogLines* log = &tw::testing::LogLines::install();
  tw::async::Runtime runtime({.workers = 2, .name = "session-test"});
  auto started = runtime.handle().spawn(Session::start(config_, node(), everything_direct(), deps(runtime, table))).wait();
  ASSERT_TRUE(started && *started) << (started ? started->error().report() : started.error().report());
  // The dead session's own routes go and the user's comes back, before this session plans.
  EXPECT_TRUE(log->has("INFO route 203.0.113.7/32 already present, not touching it"));
  std::string routes;
  client_->run({"ip", "route", "show", "203.0.113.7"}, &routes);
  EXPECT_EQ(routes, "203.0.113.7 via 10.98.0.1 dev phys0 metric 50 \n");
  EXPECT_EQ((**started)->drop(), 0u);
  started->value().reset();
  wait_until_adapter_gone();
  EXPECT_EQ(sorted_rows(*table), before);
}

// A node host route that stands in the way at start, left on an adapter that lost its link
// (the lookup passes it by, so the node's egress is the default route): one that can be put
// back comes back with its metric on disconnect; a multipath one (no interface of its own)
// stays where it is, with the session's route beside it for the session's life.
TEST_F(SessionNetns, StaleNodeRoutesAreLeftAsTheyWereAfterTheSession) {
  for (auto argv : std::vector<std::vector<std::string>>{
           {"ip", "link", "add", "phys1", "type", "veth", "peer", "name", "phys1p"},
           {"ip", "addr", "add", "10.97.0.2/24", "dev", "phys1"},
           {"ip", "link", "set", "phys1", "up"},  // its peer stays down: no carrier
           {"sysctl", "-q", "-w", "net.ipv4.conf.phys1.ignore_routes_with_linkdown=1"}}) {
    ASSERT_EQ(client_->run(argv), 0) << argv[2];
  }
  struct Case {
    std::vector<std::string> route;
    const char* log;
  };
  const Case cases[] = {
      {{"via", "10.97.0.1", "dev", "phys1", "metric", "50"}, "INFO replacing stale route 203.0.113.7/32 (if#Some("},
      {{"metric", "10", "nexthop", "via", "10.97.0.1", "dev", "phys1", "nexthop", "via", "10.97.0.3", "dev", "phys1"},
       "INFO stale route 203.0.113.7/32 (if#None gw None) cannot be put back later; adding ours beside it"},
  };
  ASSERT_TRUE(client_->enter());
  tw::testing::LogLines* log = &tw::testing::LogLines::install();
  auto table = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route[1]);
    std::vector<std::string> add = {"ip", "route", "add", "203.0.113.7/32"};
    add.insert(add.end(), c.route.begin(), c.route.end());
    ASSERT_EQ(client_->run(add), 0);
    const auto before = sorted_rows(*table);
    log->take();
    tw::async::Runtime runtime({.workers = 2, .name = "session-test"});
    auto started = runtime.handle().spawn(Session::start(config_, node(), everything_direct(), deps(runtime, table))).wait();
    ASSERT_TRUE(started && *started) << (started ? started->error().report() : started.error().report());
    const auto lines = log->lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(c.log); }));
    std::string routes;
    client_->run({"ip", "route", "show", "203.0.113.7"}, &routes);
    EXPECT_NE(routes.find("203.0.113.7 via 10.98.0.1 dev phys0 proto static \n"), std::string::npos) << routes;
    EXPECT_EQ((**started)->drop(), 0u);
    started->value().reset();
    wait_until_adapter_gone();
    EXPECT_EQ(sorted_rows(*table), before);
    ASSERT_EQ(client_->run({"ip", "route", "del", "203.0.113.7/32"}), 0);
  }
}

// A stale host route to the node that a DHCP client installed (its protocol, source, MTU
// and onlink flag), and a route in a table of its own that nothing here may touch: the
// whole of every table reads the same after a disconnect, after a watchdog rebuild and a
// disconnect, and after a killed session's journal is recovered.
class OwnedRoutesNetns : public UserRoutesNetns {
 protected:
  void SetUp() override {
    SessionNetns::SetUp();
    for (auto argv : std::vector<std::vector<std::string>>{
             {"ip", "link", "add", "phys1", "type", "veth", "peer", "name", "phys1p"},
             {"ip", "addr", "add", "10.97.0.2/24", "dev", "phys1"},
             {"ip", "link", "set", "phys1", "up"},  // its peer stays down: no carrier
             {"sysctl", "-q", "-w", "net.ipv4.conf.phys1.ignore_routes_with_linkdown=1"},
             {"ip", "route", "add", "203.0.113.7/32", "via", "10.97.0.1", "dev", "phys1", "proto", "dhcp", "src",
              "10.97.0.2", "mtu", "1400", "onlink", "metric", "50"},
             {"ip", "route", "add", "198.51.100.0/24", "via", "10.98.0.1", "dev", "phys0", "table", "100"}}) {
      ASSERT_EQ(client_->run(argv), 0) << argv[2] << " " << argv[3];
    }
  }
  std::string all_tables() const {
    std::string out;
    client_->run({"ip", "-d", "route", "show", "table", "all"}, &out);
    std::string v6;
    client_->run({"ip", "-6", "-d", "route", "show", "table", "all"}, &v6);
    return out + v6;
  }
};

TEST_F(OwnedRoutesNetns, EveryTableReadsTheSameAfterADisconnectARebuildAndARecovery) {
  ASSERT_TRUE(client_->enter());
  auto table = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
  const std::string before = all_tables();
  ASSERT_NE(before.find("203.0.113.7 via 10.97.0.1 dev phys1 table main proto dhcp scope global src 10.97.0.2 metric 50 "
                        "dead onlink linkdown mtu 1400"),
            std::string::npos)
      << before;
  ASSERT_NE(before.find("198.51.100.0/24 via 10.98.0.1 dev phys0 table 100"), std::string::npos) << before;

  // Connected, then disconnected; then connected, rebuilt by the watchdog, disconnected.
  for (const bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild ? "rebuild" : "disconnect");
    tw::async::Runtime runtime({.workers = 2, .name = "session-test"});
    auto started =
        runtime.handle().spawn(Session::start(config_, node(), everything_direct(), watched_deps(runtime, table))).wait();
    ASSERT_TRUE(started && *started) << (started ? started->error().report() : started.error().report());
    std::string routes;
    client_->run({"ip", "route", "show", "203.0.113.7"}, &routes);
    EXPECT_NE(routes.find("203.0.113.7 via 10.98.0.1 dev phys0 proto static"), std::string::npos) << routes;
    if (rebuild) {
      unreachable_ = 6;
      (**started)->check_routes();
      unreachable_ = 0;
    }
    EXPECT_EQ((**started)->drop(), 0u);
    started->value().reset();
    wait_until_adapter_gone();
    EXPECT_EQ(all_tables(), before);
  }

  // Killed while connected, then recovered from its journal.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    tw::async::Runtime runtime({.workers = 2, .name = "doomed"});
    auto started =
        runtime.handle().spawn(Session::start(config_, node(), everything_direct(), watched_deps(runtime, table))).wait();
    const char* text = started && *started ? "y" : "n";
    (void)::write(report[1], text, 1);
    ::pause();  // killed here, the session still up
    ::_exit(0);
  }
  ::close(report[1]);
  char answer = 0;
  const ssize_t n = ::read(report[0], &answer, 1);
  ::close(report[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(answer, 'y');
  wait_until_adapter_gone();
  auto recovered = session::recover_state(config_.state_dir, *table, root_);
  ASSERT_TRUE(recovered) << recovered.error().report();
  EXPECT_EQ(all_tables(), before);
}

}  // namespace
