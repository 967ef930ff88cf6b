// A start command over a socket pair brings a real session up against the test node in a
// namespace of the test's own; statistics arrive every second while traffic runs; stop
// brings it down and leaves the route table as it was.
//
//   client ns: veth "phys0" 10.98.0.2/24, default via 10.98.0.1; twtun0 made by the session
//   target ns: veth 10.98.0.1/24, the node on 10.98.0.1:8443, 203.0.113.10/32 on lo with
//              an HTTP answer on port 80 (the probe) and an echo server on port 7
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "../fakes.h"
#include "helper/command_loop.h"
#include "helper/tw_net_starter.h"
#include "platform/route_table.h"
#include "platform_testing/lab_link.h"
#include "platform_testing/netns.h"
#include "test_node/lab.h"
#include "test_node/node.h"
#include "tw/base64.h"
#include "tw/testing/log_lines.h"

namespace fs = std::filesystem;

namespace helper_test {
namespace {

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// The test node on `host`:8443 with the lab's short id and user, under `key`.
std::unique_ptr<test_node::Node> start_node(std::string host, const test_node::X25519Pair& key) {
  test_node::NodeConfig config;
  config.listen_host = std::move(host);
  config.port = 8443;
  config.private_key = key.private_key;
  config.short_ids = {{0x6b, 0x1d}};
  config.uuids = {*test_node::parse_uuid(kUuid)};
  auto node = test_node::Node::start(std::move(config));
  return node ? std::move(*node) : nullptr;
}

// Sends 32 KiB every 50 ms to the echo server for `how_long` and reads it all back.
bool echo_for(std::chrono::milliseconds how_long, std::size_t* moved) {
  const int fd = platform_testing::connect_to_target(7, 10);
  if (fd < 0) return false;
  const std::string chunk(32 * 1024, 'e');
  const auto until = std::chrono::steady_clock::now() + how_long;
  bool ok = true;
  char buffer[65536];
  while (ok && std::chrono::steady_clock::now() < until) {
    ok = ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    std::size_t back = 0;
    while (ok && back < chunk.size()) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      ok = n > 0;
      if (ok) back += static_cast<std::size_t>(n);
    }
    if (ok) *moved += chunk.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(fd);
  return ok;
}

std::vector<platform::RouteRow> sorted_rows(platform::RouteTable& table) {
  auto rows = table.list().value_or(std::vector<platform::RouteRow>{});
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::tie(a.destination, a.prefix, a.if_index) < std::tie(b.destination, b.prefix, b.if_index);
  });
  return rows;
}

// The lab's link between the two namespaces, and the target's further addresses on lo.
testing::AssertionResult wire(const platform_testing::ScopedNetns& client, const platform_testing::ScopedNetns& target,
                              const std::vector<std::string>& more_target_lo = {}) {
  if (!client.ok() || !target.ok()) return testing::AssertionFailure() << "namespaces not made";
  if (auto failed = platform_testing::link_client_to_target(client, target); !failed.empty()) {
    return testing::AssertionFailure() << failed;
  }
  for (const auto& address : more_target_lo) {
    if (target.run({"ip", "addr", "add", address + "/32", "dev", "lo"}) != 0) {
      return testing::AssertionFailure() << "target: ip addr add " << address;
    }
  }
  return testing::AssertionSuccess();
}

// A state folder's root of the test's own, removed at the end.
struct TempRoot {
  fs::path path;
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "tw-helper-netns-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempRoot() { fs::remove_all(path); }
};

// The command loop over the real session starter, run from the calling thread's namespace,
// and the GUI's end of its stream.
class LoopUnderTest {
 public:
  LoopUnderTest(std::shared_ptr<platform::RouteTable> table, const fs::path& root, std::chrono::milliseconds path_period,
                decltype(tarnwell::helper::TwNetStarterOptions::resolve) resolve = {})
      : runtime_({.workers = 3, .name = "helper-netns"}), gui_(runtime_.handle().executor()) {
    tarnwell::helper::TwNetStarterOptions options;
    options.runtime = runtime_.handle();
    options.routes = std::move(table);
    options.state_dir = root / "tarnwell" / "state";
    options.state_root = root;
    options.resolve = std::move(resolve);
    tarnwell::helper::LoopContext context;
    context.runtime = runtime_.handle();
    context.starter = std::make_shared<tarnwell::helper::TwNetStarter>(options);
    context.watch.path_period = path_period;
    loop_.emplace(runtime_.handle().spawn(
        [stream = gui_.take_server_end(), context]() mutable -> asio::awaitable<tw::Status> {
          auto op = tarnwell::helper::command_loop(std::move(stream), std::move(context));
          auto end = co_await std::move(op);
          co_return end;
        }));
  }
  Client& gui() { return gui_; }
  // Closes the GUI's end and waits for the loop's own end.
  testing::AssertionResult close() {
    gui_.close();
    auto end = loop_->wait();
    if (!end) return testing::AssertionFailure() << "the loop did not end";
    if (!*end) return testing::AssertionFailure() << end->error().report();
    return testing::AssertionSuccess();
  }

 private:
  tw::async::Runtime runtime_;
  Client gui_;
  std::optional<tw::async::TaskHandle<tw::Status>> loop_;
};

// A start for the test node at `server`, probing the target's HTTP server.
tw_protocol::StartParams start_params(const test_node::Node& node, std::string server) {
  tw_protocol::StartParams params;
  params.server = std::move(server);
  params.port = 8443;
  params.uuid = kUuid;
  params.sni = "www.example.com";
  const auto key = node.public_key();
  params.public_key = tw::base64::encode_url(std::span<const unsigned char>(key.data(), key.size()));
  params.short_id = "6b1d";
  params.probe = tw_protocol::ProbeSpec{"203.0.113.10", 80, "/api/v1/ping/"};
  return params;
}

std::string all_lines(tw::testing::LogLines& log) {
  std::string all;
  for (const auto& line : log.lines()) all += line + "\n";
  return all;
}

TEST(SessionLoopNetns, StartCarriesTrafficWithStatsAndStopRestoresTheTable) {
  ASSERT_TRUE(platform_testing::running_as_root()) << "network namespace tests need root";
  platform_testing::ScopedNetns client("tw-hlc");
  platform_testing::ScopedNetns target("tw-hlt");
  ASSERT_TRUE(wire(client, target));
  const TempRoot root;

  platform_testing::HostedInNetns<test_node::Node> node(target, [] { return test_node::start_lab_node(kUuid); });
  ASSERT_NE(node.get(), nullptr);
  platform_testing::TargetServer http(target, platform_testing::TargetServer::Kind::Http404);
  platform_testing::TargetServer echo(target, platform_testing::TargetServer::Kind::Echo);
  ASSERT_TRUE(http.ready() && echo.ready());

  ASSERT_TRUE(client.enter());
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  auto table = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
  const auto before = sorted_rows(*table);
  LoopUnderTest under(table, root.path, std::chrono::hours(1));  // the watchdog has its own tests
  Client& gui = under.gui();

  tw_protocol::StartParams params = start_params(*node.get(), "10.98.0.1");
  ASSERT_TRUE(gui.send_line(start_line(params)));
  EXPECT_EQ(gui.next_line().value_or(""), R"({"evt":"state","state":"probing","detail":null})");
  ASSERT_EQ(gui.next_line(20s).value_or(""), R"({"evt":"state","state":"connected","detail":"10.98.0.1"})");
  EXPECT_TRUE(log.has("INFO VPN up on twtun0 (10.8.0.2 → [10.98.0.1])"));

  std::size_t moved = 0;
  std::thread traffic([&] { EXPECT_TRUE(echo_for(std::chrono::milliseconds(3500), &moved)); });
  std::vector<std::pair<std::chrono::steady_clock::time_point, HelperEvent::Stats>> stats;
  while (stats.size() < 4) {
    auto event = gui.next(3s);
    ASSERT_TRUE(event);
    if (auto* s = std::get_if<HelperEvent::Stats>(&*event)) stats.emplace_back(std::chrono::steady_clock::now(), *s);
  }
  traffic.join();
  EXPECT_GT(moved, 100'000u);
  for (std::size_t i = 1; i < stats.size(); ++i) {
    const auto gap = stats[i].first - stats[i - 1].first;
    EXPECT_GT(gap, std::chrono::milliseconds(700));
    EXPECT_LT(gap, std::chrono::milliseconds(1300));
    EXPECT_GE(stats[i].second.rx_bytes, stats[i - 1].second.rx_bytes);
    EXPECT_GE(stats[i].second.tx_bytes, stats[i - 1].second.tx_bytes);
  }
  EXPECT_GT(stats.back().second.rx_bytes, stats.front().second.rx_bytes + 50'000);
  EXPECT_GT(stats.back().second.tx_bytes, stats.front().second.tx_bytes + 50'000);
  EXPECT_TRUE(std::any_of(stats.begin() + 1, stats.end(), [](const auto& s) { return s.second.rx_bps > 10'000; }));

  ASSERT_TRUE(gui.send_line(R"({"cmd":"stop"})"));
  for (;;) {  // stats queued before the stop may come first
    auto line = gui.next_line(10s);
    ASSERT_TRUE(line);
    if (line->find(R"("evt":"stats")") != std::string::npos) continue;
    EXPECT_EQ(*line, R"({"evt":"state","state":"stopped","detail":null})");
    break;
  }
  EXPECT_EQ(gui.next_line().value_or(""), R"({"evt":"result","cmd":"stop","ok":true,"error":null})");
  // The whole log on failure: which undo step failed, or what came instead.
  EXPECT_TRUE(log.has("INFO VPN down (0 undo step(s) failed)")) << all_lines(log);
  EXPECT_FALSE(fs::exists(root.path / "tarnwell" / "state" / "netstate.json"));
  for (int i = 0; i < 500 && ::if_nametoindex("twtun0") != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sorted_rows(*table), before);

  EXPECT_TRUE(under.close());
}

// The next state line, past the statistics and traffic reports that may come between.
std::string next_state_line(Client& gui, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto line = gui.next_line(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (!line) break;
    if (line->find(R"("evt":"state")") != std::string::npos) return *line;
  }
  return "(no state line)";
}

// A country switch as the GUI makes it: a start for the next country's server while
// connected, no stop between, each server a host name its start resolves. Every session
// that a switch ends must undo all it did: the routes through the adapter, the node's host
// route over the gateway, and with IPv6 the adapter's IPv6 halves (or, with IPv6 off, the
// halves that could not be added are not undo steps at all).
TEST(SessionLoopNetns, ACountrySwitchUndoesEveryStepOfTheSessionItEnds) {
  ASSERT_TRUE(platform_testing::running_as_root()) << "network namespace tests need root";
  struct Case {
    const char* name;
    bool ipv6;  // the physical network has IPv6
  };
  for (const Case& c : {Case{"IPv6 on", true}, Case{"IPv6 off", false}}) {
    SCOPED_TRACE(c.name);
    platform_testing::ScopedNetns client("tw-hsc");
    platform_testing::ScopedNetns target("tw-hst");
    // The nodes sit behind the gateway, as a real server does, at two addresses.
    ASSERT_TRUE(wire(client, target, {"198.51.100.1", "198.51.100.2"}));
    if (!c.ipv6) {
      ASSERT_EQ(client.run({"sysctl", "-q", "-w", "net.ipv6.conf.phys0.disable_ipv6=1"}), 0);
    }
    const TempRoot root;
    const auto key = test_node::x25519_generate();
    platform_testing::HostedInNetns<test_node::Node> first(target, [&] { return start_node("198.51.100.1", key); });
    platform_testing::HostedInNetns<test_node::Node> second(target, [&] { return start_node("198.51.100.2", key); });
    ASSERT_TRUE(first.get() && second.get());
    platform_testing::TargetServer http(target, platform_testing::TargetServer::Kind::Http404, 4);  // the probe of each start
    ASSERT_TRUE(http.ready());

    ASSERT_TRUE(client.enter());
    tw::testing::LogLines& log = tw::testing::LogLines::install();
    auto table = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
    const auto before = sorted_rows(*table);
    // Two countries share the second node's address.
    const std::map<std::string, std::string> hosts{
        {"de1.nodes.test", "198.51.100.1"}, {"nl1.nodes.test", "198.51.100.2"}, {"fr1.nodes.test", "198.51.100.2"}};
    auto resolve = [hosts](std::string host, std::uint16_t) -> asio::awaitable<tw::Result<std::vector<asio::ip::address>>> {
      auto found = hosts.find(host);
      if (found == hosts.end()) co_return tw::fail("unknown host " + host);
      co_return std::vector<asio::ip::address>{asio::ip::make_address(found->second)};
    };
    // The watchdog runs between the switches, as it does all the time.
    LoopUnderTest under(table, root.path, std::chrono::milliseconds(100), resolve);
    Client& gui = under.gui();

    // What the GUI sends: ad blocking first, then starts whose parameters it builds.
    ASSERT_TRUE(gui.send_line(R"({"cmd":"set_adblock","domains":["ads.example"]})"));
    ASSERT_EQ(gui.next_line().value_or(""), R"({"evt":"result","cmd":"set_adblock","ok":true,"error":null})");
    tw_protocol::StartParams params = start_params(*first.get(), "");
    params.routing.adblock = true;
    params.routing.direct_cidrs = {"192.0.2.0/24"};
    params.routing.direct_suffixes = {"local.example"};
    params.dns = {"1.1.1.1", "1.0.0.1"};
    params.mtu = 1400;
    const std::vector<std::string> servers{"de1.nodes.test", "nl1.nodes.test", "fr1.nodes.test", "de1.nodes.test"};
    for (const auto& server : servers) {
      SCOPED_TRACE(server);
      params.server = server;
      ASSERT_TRUE(gui.send_line(start_line(params)));
      EXPECT_EQ(next_state_line(gui, 5s), R"({"evt":"state","state":"probing","detail":null})");
      ASSERT_EQ(next_state_line(gui, 20s),
                R"({"evt":"state","state":"connected","detail":")" + hosts.at(server) + R"("})")
          << all_lines(log);
      // A few watchdog passes over the connected session.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(gui.send_line(R"({"cmd":"stop"})"));
    EXPECT_EQ(next_state_line(gui, 10s), R"({"evt":"state","state":"stopped","detail":null})");

    // One down line for each session, every one with nothing left undone.
    std::vector<std::string> downs;
    for (const auto& line : log.lines()) {
      if (line.find("VPN down") != std::string::npos) downs.push_back(line);
    }
    EXPECT_EQ(downs, std::vector<std::string>(servers.size(), "INFO VPN down (0 undo step(s) failed)"))
        << all_lines(log);
    EXPECT_FALSE(fs::exists(root.path / "tarnwell" / "state" / "netstate.json"));
    for (int i = 0; i < 500 && ::if_nametoindex("twtun0") != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(sorted_rows(*table), before);
    EXPECT_TRUE(under.close());
  }
}

}  // namespace
}  // namespace helper_test
