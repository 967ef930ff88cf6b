// The UDP flow table: flows made by the first datagram of a pair, direct and proxied
// replies, the queue and table limits, idle expiry, reroute and quic_guard.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "mux_test_support.h"
#include "tw_engine/engine.h"
#include "tw_engine/udp.h"
#include "tw_proto/mux/frame.h"

namespace {

using namespace mux_testing;
using tw_engine::CommandReceiver;
using tw_engine::Endpoint4;
using tw_engine::RouteDecision;
using tw_engine::Router;
using tw_engine::udp::Clock;
using tw_engine::udp::FlowKey;
using tw_engine::udp::FlowOptions;
using tw_engine::udp::FlowTable;

Endpoint4 ep(const char* ip, std::uint16_t port) { return Endpoint4{asio::ip::make_address_v4(ip), port}; }

std::shared_ptr<tw_engine::Engine> engine_with(std::shared_ptr<tw_engine::net::ProtectSocket> protect) {
  return tw_engine::Engine::make(nullptr, Router::empty(), std::move(protect));
}

// The replies the flows sent toward the stack thread.
std::vector<tw_engine::stack_command::UdpSend> replies(CommandReceiver& rx, std::size_t want,
                                                       std::chrono::milliseconds limit = 5s) {
  std::vector<tw_engine::stack_command::UdpSend> out;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (out.size() < want) {
    std::deque<tw_engine::StackCommand> taken;
    if (rx.recv_all_until(until, taken) != CommandReceiver::Wait::Got) break;
    for (auto& c : taken) {
      if (auto* send = std::get_if<tw_engine::stack_command::UdpSend>(&c)) out.push_back(std::move(*send));
    }
  }
  return out;
}

TEST(UdpTable, DirectFlowsEchoAsTheDestination) {
  tw::async::Runtime runtime({.workers = 2});
  UdpEcho echo;
  auto [tx, rx] = tw_engine::make_command_channel();
  auto protect = std::make_shared<outbound_testing::CountingProtect>();
  auto engine = engine_with(protect);
  FlowTable table(runtime.executor(), nullptr);
  const FlowKey key{ep("10.8.0.2", 40000), ep("127.0.0.1", echo.port())};
  const Bytes dns_like = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 3, 'w', 'w', 'w', 0, 0, 1, 0, 1};
  const Bytes big(1400, 0xa5);
  ASSERT_TRUE(table.insert_datagram(key, dns_like, RouteDecision::Direct, tx, engine));
  ASSERT_TRUE(table.insert_datagram(key, big, RouteDecision::Direct, tx, engine));
  EXPECT_EQ(table.size(), 1u);
  auto got = replies(rx, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, dns_like);
  EXPECT_EQ(got[1].payload, big);
  EXPECT_EQ(got[0].from, key.destination);
  EXPECT_EQ(got[0].to, key.source);
  EXPECT_EQ(protect->calls.load(), 1) << "the flow's socket passed the protect callback";
  EXPECT_TRUE(table.find(key)->direct);
}

TEST(UdpTable, ProxiedFlowGoesThroughTheMuxAndEndsAtTheSweep) {
  MuxLab lab;
  ASSERT_TRUE(lab.node);
  auto [tx, rx] = tw_engine::make_command_channel();
  FlowTable table(lab.runtime.executor(), lab.pool);
  const FlowKey key{ep("10.8.0.2", 40001), ep("127.0.0.1", lab.echo.port())};
  ASSERT_TRUE(table.insert_datagram(key, Bytes{'a', 'b', 'c'}, RouteDecision::Proxy, tx, nullptr));
  auto got = replies(rx, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(got[0].from, key.destination);
  EXPECT_EQ(got[0].to, key.source);
  EXPECT_FALSE(table.find(key)->direct);

  // Past the idle time the sweep aborts the flow; dropping its sub-stream sends End.
  table.sweep_idle(Clock::now() + 61s);
  EXPECT_EQ(table.size(), 0u);
  const std::uint16_t port = lab.echo.port();
  const Bytes expected = {0x00, 0x0c, 0x00, 0x01, 0x01, 0x00, 0x02, static_cast<std::uint8_t>(port >> 8),
                          static_cast<std::uint8_t>(port), 0x01, 127, 0, 0, 1,
                          0x00, 0x04, 0x00, 0x01, 0x02, 0x01, 0x00, 0x03, 'a', 'b', 'c',
                          0x00, 0x04, 0x00, 0x01, 0x03, 0x00};
  ASSERT_TRUE(eventually([&] { return lab.capture->snapshot().size() >= expected.size(); }));
  EXPECT_EQ(lab.capture->snapshot(), expected);
}

TEST(UdpTable, SeventeenthQueuedDatagramIsDropped) {
  asio::io_context idle_io;  // the flow's task cannot run until this runs
  UdpEcho echo;
  auto [tx, rx] = tw_engine::make_command_channel();
  auto engine = engine_with(std::make_shared<tw_engine::net::NoProtect>());
  FlowTable table(idle_io.get_executor(), nullptr);
  const FlowKey key{ep("10.8.0.2", 40002), ep("127.0.0.1", echo.port())};
  for (int i = 0; i < 17; ++i) {
    ASSERT_TRUE(table.insert_datagram(key, Bytes{static_cast<std::uint8_t>(i)}, RouteDecision::Direct, tx, engine));
  }
  std::thread io_thread([&] { idle_io.run_for(3s); });
  auto got = replies(rx, 17, 1500ms);
  table.clear();
  idle_io.stop();
  io_thread.join();
  ASSERT_EQ(got.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i].payload, Bytes{static_cast<std::uint8_t>(i)});
  EXPECT_EQ(echo.received(), 16);
}

TEST(UdpTable, FullTableEvictsTheIdlestFlow) {
  asio::io_context idle_io;
  auto [tx, rx] = tw_engine::make_command_channel();
  auto log = outbound_testing::LogCapture::install();
  FlowTable table(idle_io.get_executor(), nullptr);
  auto key = [](std::uint16_t n) { return FlowKey{ep("10.8.0.2", n), ep("203.0.113.10", 9000)}; };
  ASSERT_TRUE(table.insert_datagram(key(1), Bytes{1}, RouteDecision::Proxy, tx, nullptr));
  std::this_thread::sleep_for(20ms);
  for (std::uint16_t n = 2; n <= 1024; ++n) ASSERT_TRUE(table.insert_datagram(key(n), Bytes{1}, RouteDecision::Proxy, tx, nullptr));
  EXPECT_EQ(table.size(), 1024u);
  // A datagram of an existing flow is no new flow.
  ASSERT_TRUE(table.insert_datagram(key(1024), Bytes{2}, RouteDecision::Proxy, tx, nullptr));
  EXPECT_EQ(table.size(), 1024u);
  ASSERT_TRUE(table.find(key(1)));

  ASSERT_TRUE(table.insert_datagram(key(1025), Bytes{1}, RouteDecision::Proxy, tx, nullptr));
  EXPECT_EQ(table.size(), 1024u);
  EXPECT_FALSE(table.find(key(1))) << "the flow with the oldest activity goes";
  EXPECT_TRUE(table.find(key(1025)));
  auto lines = log->lines("tw_engine::udp");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "DEBUG tw_engine::udp: UDP table full, evicting the idlest flow (10.8.0.2:1, 203.0.113.10:9000)"),
            lines.end());
}

TEST(UdpTable, DnsFlowsExpireAfterFiveSecondsOthersAfterSixty) {
  asio::io_context idle_io;
  auto [tx, rx] = tw_engine::make_command_channel();
  FlowTable table(idle_io.get_executor(), nullptr);
  const FlowKey dns{ep("10.8.0.2", 5353), ep("203.0.113.10", 53)};
  const FlowKey other{ep("10.8.0.2", 5354), ep("203.0.113.10", 54)};
  const auto start = Clock::now();
  ASSERT_TRUE(table.insert_datagram(dns, Bytes{1}, RouteDecision::Proxy, tx, nullptr));
  ASSERT_TRUE(table.insert_datagram(other, Bytes{1}, RouteDecision::Proxy, tx, nullptr));
  struct Step {
    std::chrono::milliseconds at;
    bool dns_left, other_left;
  };
  const Step steps[] = {{4'900ms, true, true}, {5'300ms, false, true}, {59'900ms, false, true}, {60'300ms, false, false}};
  for (const auto& s : steps) {
    table.sweep_idle(start + s.at);
    EXPECT_EQ(table.find(dns) != nullptr, s.dns_left) << s.at.count();
    EXPECT_EQ(table.find(other) != nullptr, s.other_left) << s.at.count();
  }
}

TEST(UdpTable, ShortenedExpiryCountsFromTheLastDatagramEitherWay) {
  tw::async::Runtime runtime({.workers = 2});
  UdpEcho echo;
  auto [tx, rx] = tw_engine::make_command_channel();
  auto engine = engine_with(std::make_shared<tw_engine::net::NoProtect>());
  FlowOptions options;
  options.idle_timeout = 300ms;
  FlowTable table(runtime.executor(), nullptr, options);
  const FlowKey key{ep("10.8.0.2", 5356), ep("127.0.0.1", echo.port())};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(table.insert_datagram(key, Bytes{1}, RouteDecision::Direct, tx, engine));
    ASSERT_EQ(replies(rx, 1).size(), 1u);
    std::this_thread::sleep_for(200ms);
    table.sweep_idle();
    ASSERT_TRUE(table.find(key)) << "pass " << i << ": traffic keeps the flow alive";
  }
  std::this_thread::sleep_for(200ms);
  table.sweep_idle();
  EXPECT_FALSE(table.find(key));
}

TEST(UdpTable, FlowEndedByErrorIsReplacedByTheNextDatagram) {
  tw::async::Runtime runtime({.workers = 2});
  auto [tx, rx] = tw_engine::make_command_channel();
  auto protect = std::make_shared<outbound_testing::CountingProtect>(/*refuse=*/true);
  auto engine = engine_with(protect);
  auto log = outbound_testing::LogCapture::install();
  FlowTable table(runtime.executor(), nullptr);
  const FlowKey key{ep("10.8.0.2", 40003), ep("127.0.0.1", 9)};
  ASSERT_TRUE(table.insert_datagram(key, Bytes{1}, RouteDecision::Direct, tx, engine));
  const auto* first = table.find(key);
  ASSERT_TRUE(first);
  auto first_activity = first->activity;
  ASSERT_TRUE(eventually([&] { return first_activity->closed.load(); }));
  ASSERT_TRUE(table.insert_datagram(key, Bytes{2}, RouteDecision::Direct, tx, engine));
  ASSERT_TRUE(table.find(key));
  EXPECT_NE(table.find(key)->activity, first_activity);
  EXPECT_EQ(protect->calls.load() >= 1, true);
  ASSERT_TRUE(eventually([&] { return !log->lines("tw_engine::udp").empty(); }));
  EXPECT_EQ(log->lines("tw_engine::udp")[0], "DEBUG tw_engine::udp: udp flow 127.0.0.1:9 ended: interface binding refused");
}

TEST(UdpTable, RerouteRemovesFlowsWhoseRouteChanged) {
  asio::io_context idle_io;
  auto [tx, rx] = tw_engine::make_command_channel();
  FlowTable table(idle_io.get_executor(), nullptr);
  const FlowKey direct{ep("10.8.0.2", 1), ep("198.51.100.7", 5000)};
  const FlowKey quic{ep("10.8.0.2", 2), ep("203.0.113.10", 443)};
  const FlowKey dns{ep("10.8.0.2", 3), ep("203.0.113.10", 53)};
  const FlowKey doomed{ep("10.8.0.2", 4), ep("203.0.113.99", 53)};
  ASSERT_TRUE(table.insert_datagram(direct, Bytes{1}, RouteDecision::Direct, tx, nullptr));
  for (const auto& k : {quic, dns, doomed}) ASSERT_TRUE(table.insert_datagram(k, Bytes{1}, RouteDecision::Proxy, tx, nullptr));

  tw_engine::RouterRules same;
  same.cidrs = {"198.51.100.0/24"};
  table.reroute_flows(Router(same));
  EXPECT_EQ(table.size(), 4u) << "nothing changed";

  Router rejecting = Router(same);
  rejecting.add_cidr("203.0.113.99/32", RouteDecision::Reject);
  table.reroute_flows(rejecting);
  EXPECT_FALSE(table.find(doomed));

  tw_engine::RouterRules guarded = same;
  guarded.quic_guard = true;
  table.reroute_flows(Router(guarded));
  EXPECT_FALSE(table.find(quic)) << "quic_guard removes proxied flows to port 443";
  EXPECT_TRUE(table.find(dns));

  tw_engine::RouterRules flipped;
  flipped.cidrs = {"203.0.113.0/24"};
  table.reroute_flows(Router(flipped));
  EXPECT_FALSE(table.find(direct)) << "now proxied, the flow was direct";
  EXPECT_FALSE(table.find(dns)) << "now direct, the flow was proxied";
  EXPECT_EQ(table.size(), 0u);
}

TEST(UdpTable, ClearClosesEveryFlow) {
  asio::io_context idle_io;
  auto [tx, rx] = tw_engine::make_command_channel();
  FlowTable table(idle_io.get_executor(), nullptr);
  const FlowKey key{ep("10.8.0.2", 1), ep("203.0.113.10", 9)};
  ASSERT_TRUE(table.insert_datagram(key, Bytes{1}, RouteDecision::Proxy, tx, nullptr));
  auto activity = table.find(key)->activity;
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(activity->closed.load());
}

}  // namespace
