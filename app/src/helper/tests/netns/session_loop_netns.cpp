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
#include <thread>

#include <gtest/gtest.h>

#include "../fakes.h"
#include "helper/command_loop.h"
#include "helper/tw_net_starter.h"
#include "platform/route_table.h"
#include "platform_testing/lab_link.h"
#include "platform_testing/netns.h"
#include "test_node/lab.h"
#include "tw/base64.h"
#include "tw/testing/log_lines.h"

namespace fs = std::filesystem;

namespace helper_test {
namespace {

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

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

TEST(SessionLoopNetns, StartCarriesTrafficWithStatsAndStopRestoresTheTable) {
  ASSERT_TRUE(platform_testing::running_as_root()) << "network namespace tests need root";
  platform_testing::ScopedNetns client("tw-hlc");
  platform_testing::ScopedNetns target("tw-hlt");
  ASSERT_TRUE(client.ok() && target.ok());
  ASSERT_EQ(platform_testing::link_client_to_target(client, target), "");
  std::string pattern = (fs::temp_directory_path() / "tw-helper-netns-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  struct RemoveRoot {
    fs::path path;
    ~RemoveRoot() { fs::remove_all(path); }
  } remove_root{root};

  platform_testing::HostedInNetns<test_node::Node> node(target, [] { return test_node::start_lab_node(kUuid); });
  ASSERT_NE(node.get(), nullptr);
  platform_testing::TargetServer http(target, platform_testing::TargetServer::Kind::Http404);
  platform_testing::TargetServer echo(target, platform_testing::TargetServer::Kind::Echo);
  ASSERT_TRUE(http.ready() && echo.ready());

  ASSERT_TRUE(client.enter());
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  auto table = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
  const auto before = sorted_rows(*table);
  tw::async::Runtime runtime({.workers = 3, .name = "helper-netns"});

  tarnwell::helper::TwNetStarterOptions options;
  options.runtime = runtime.handle();
  options.routes = table;
  options.state_dir = root / "tarnwell" / "state";
  options.state_root = root;
  tarnwell::helper::LoopContext context;
  context.runtime = runtime.handle();
  context.starter = std::make_shared<tarnwell::helper::TwNetStarter>(options);
  context.watch.path_period = std::chrono::hours(1);  // the watchdog has its own tests

  Client gui(runtime.handle().executor());
  auto loop = runtime.handle().spawn([stream = gui.take_server_end(), context]() mutable -> asio::awaitable<tw::Status> {
    auto op = tarnwell::helper::command_loop(std::move(stream), std::move(context));
    auto end = co_await std::move(op);
    co_return end;
  });

  tw_protocol::StartParams params;
  params.server = "10.98.0.1";
  params.port = 8443;
  params.uuid = kUuid;
  params.sni = "www.example.com";
  const auto key = node.get()->public_key();
  params.public_key = tw::base64::encode_url(std::span<const unsigned char>(key.data(), key.size()));
  params.short_id = "6b1d";
  params.probe = tw_protocol::ProbeSpec{"203.0.113.10", 80, "/api/v1/ping/"};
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
  EXPECT_TRUE(log.has("INFO VPN down (0 undo step(s) failed)")) << [&] {
    std::string all;
    for (const auto& line : log.take()) all += line + "\n";
    return all;
  }();
  EXPECT_FALSE(fs::exists(root / "tarnwell" / "state" / "netstate.json"));
  for (int i = 0; i < 500 && ::if_nametoindex("twtun0") != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sorted_rows(*table), before);

  gui.close();
  auto end = loop.wait();
  ASSERT_TRUE(end);
  EXPECT_TRUE(*end);
}

}  // namespace
}  // namespace helper_test
