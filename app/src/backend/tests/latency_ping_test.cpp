/*
 * Checks how the backend turns a server list into one latency per country, from choosing targets
 * to merging answers to the full measurement. measure_latencies runs on a real runtime through
 * block_on, and its flag picks the path: true asks the Vpn for all hosts at once, false probes
 * each target directly. FakeVpn plays the other end of the first path and records what it was
 * asked, which also proves that the second path leaves it alone. Loopback listeners and an
 * injected probe function cover the direct path.
 */
#include "backend/latency_ping.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <thread>

#include "tw/async.h"
#include "tw/testing/log_lines.h"

namespace tb = tarnwell::backend;
namespace ta = tw::async;
using namespace std::chrono_literals;

namespace {

tw_api::Server server(std::string country, std::string host, std::optional<std::uint16_t> port,
                      std::string status = "online") {
  tw_api::Server s;
  s.country = std::move(country);
  s.hostname = std::move(host);
  s.port = port;
  s.status = std::move(status);
  return s;
}

// Host and port together identify a target, and the first server with a pair gives it its country.
// A missing port counts as 443, so the NL entry repeats FR's pair and drops out. The status is
// compared exactly, so "Online" is left out just like "offline". Seven servers become three
// targets, in list order.
TEST(PingTargets, OnlineServersOncePerHostAndPort) {
  tw_api::ServerListResponse list;
  list.servers = {server("DE", "a.example", 8443), server("FR", "a.example", 8443),   // same pair: DE's
                  server("FR", "a.example", 443),  server("NL", "a.example", std::nullopt),  // 443 again
                  server("US", "b.example", 443, "Online"), server("US", "c.example", 443, "offline"),
                  server("PL", "d.example", std::nullopt)};
  EXPECT_EQ(tb::ping_targets(list), (std::vector<tb::PingTarget>{{"DE", "a.example", 8443},
                                                                  {"FR", "a.example", 443},
                                                                  {"PL", "d.example", 443}}));
}

TEST(RecordLatency, KeepsTheLowestAnswer) {
  tb::LatencyMap map;
  // An unknown latency still creates the entry, so a country that was asked but gave no answer can
  // be told from one never asked.
  tb::record_latency(map, "DE", std::nullopt);
  EXPECT_EQ(map, (tb::LatencyMap{{"DE", std::nullopt}}));
  tb::record_latency(map, "DE", 30);
  // A later failure does not erase a known value, and 40 does not replace 30; below, 12 does
  // because it is lower.
  tb::record_latency(map, "DE", std::nullopt);
  tb::record_latency(map, "DE", 40);
  EXPECT_EQ(map.at("DE"), 30u);
  tb::record_latency(map, "DE", 30);
  tb::record_latency(map, "DE", 12);
  tb::record_latency(map, "FR", 5);
  EXPECT_EQ(map, (tb::LatencyMap{{"DE", 12u}, {"FR", 5u}}));
}

// The privileged side as the ping sees it: no link, an answer that never comes (or comes
// late), or an answer.
class FakeVpn final : public tarnwell::vpn::Vpn {
 public:
  enum class Mode { NoLink, Silent, Answer };
  FakeVpn(ta::RuntimeHandle runtime, Mode mode, tarnwell::vpn::PingAnswer answer = {},
          std::chrono::milliseconds delay = 0ms)
      : runtime_(runtime), mode_(mode), answer_(std::move(answer)), delay_(delay) {}

  ta::OneshotReceiver<tarnwell::vpn::PrepareResult> ready() override {
    auto [tx, rx] = ta::Oneshot<tarnwell::vpn::PrepareResult>::make();
    // A structured binding is not moved implicitly on return, so the move is spelled out. The
    // sender ends with this function, so no result comes through this receiver.
    return std::move(rx);
  }
  void start(tw_protocol::StartParams) override {}
  void stop() override {}
  void update_routing(tw_protocol::RoutingSpec) override {}
  void set_adblock(std::shared_ptr<const std::vector<std::string>>) override {}
  std::optional<ta::OneshotReceiver<tarnwell::vpn::PingAnswer>> ping(std::vector<std::string> hosts) override {
    // Recorded before the mode is looked at, so a ping without a link is counted as well.
    asked.push_back(hosts);
    if (mode_ == Mode::NoLink) return std::nullopt;
    auto [tx, rx] = ta::Oneshot<tarnwell::vpn::PingAnswer>::make();
    if (mode_ == Mode::Silent) {
      // The sender is kept so that the channel stays open. The measurement then has to run into
      // its own time limit instead of noticing a sender that is gone.
      held_ = std::make_shared<ta::OneshotSender<tarnwell::vpn::PingAnswer>>(std::move(tx));
    } else {
      auto sender = std::make_shared<ta::OneshotSender<tarnwell::vpn::PingAnswer>>(std::move(tx));
      // The task holds its own copies and no pointer to the fake. In the late case it wakes after
      // 700 ms, when the measurement has given up at 300 ms and the fake may already be destroyed.
      runtime_.spawn([sender, answer = answer_, delay = delay_]() -> asio::awaitable<void> {
        auto pause = ta::sleep_for(delay);
        co_await std::move(pause);
        (void)sender->send(answer);
      });
    }
    return std::move(rx);
  }
  ta::BroadcastReceiver<tarnwell::vpn::TunnelEvent> subscribe() override { return events_.subscribe(); }
  void shutdown() override {}

  std::vector<std::vector<std::string>> asked;

 private:
  ta::RuntimeHandle runtime_;
  Mode mode_;
  tarnwell::vpn::PingAnswer answer_;
  std::chrono::milliseconds delay_;
  std::shared_ptr<ta::OneshotSender<tarnwell::vpn::PingAnswer>> held_;
  ta::BroadcastSender<tarnwell::vpn::TunnelEvent> events_ = ta::Broadcast<tarnwell::vpn::TunnelEvent>::make(4);
};

// DE has two hosts on different ports, so the cases can show both the choice of the lowest value
// and the matching by host and port.
const std::vector<tb::PingTarget> TARGETS = {
    {"DE", "de1.example", 443}, {"DE", "de2.example", 8443}, {"FR", "fr1.example", 443}, {"NL", "nl1.example", 443}};

tw_protocol::PingEntry entry(std::string host, std::optional<std::uint32_t> ms) {
  tw_protocol::PingEntry e;
  e.host = std::move(host);
  e.ms = ms;
  return e;
}

TEST(MeasureLatencies, ThePrivilegedSidesAnswers) {
  auto& log = tw::testing::LogLines::install();
  ta::Runtime rt({.workers = 2, .name = "ping-test"});
  tb::PingLimits limits;
  // The limit lies between the two delays used below: 150 ms is in time, 700 ms is late.
  limits.helper_answer = 300ms;
  struct Case {
    const char* name;
    FakeVpn::Mode mode;
    tarnwell::vpn::PingAnswer answer;
    std::chrono::milliseconds delay;
    tb::LatencyMap expected;
    std::string warn;
  };
  // Each country of TARGETS appears even when nothing was learned about it, with an empty value.
  const tb::LatencyMap unknown{{"DE", std::nullopt}, {"FR", std::nullopt}, {"NL", std::nullopt}};
  // In the last case DE has 40 from de2 and 25 from de1, so 25 wins. The second de1 entry with 1
  // is ignored, as the first answer for a host counts. "fr1.example" lacks its port and matches no
  // target, and NL's answer has no time, so both stay unknown.
  const std::vector<Case> cases = {
      {"no link", FakeVpn::Mode::NoLink, {}, 0ms, unknown,
       "WARN helper unavailable for protected ping; latencies unknown"},
      {"silent", FakeVpn::Mode::Silent, {}, 0ms, unknown,
       "WARN protected ping got no answer from the helper; latencies unknown"},
      {"late", FakeVpn::Mode::Answer, {entry("de1.example:443", 5)}, 700ms, unknown,
       "WARN protected ping got no answer from the helper; latencies unknown"},
      {"in time", FakeVpn::Mode::Answer, {entry("de1.example:443", 5)}, 150ms,
       {{"DE", 5u}, {"FR", std::nullopt}, {"NL", std::nullopt}}, ""},
      {"answer",
       FakeVpn::Mode::Answer,
       {entry("de2.example:8443", 40), entry("de1.example:443", 25), entry("de1.example:443", 1),
        entry("fr1.example", 9), entry("nl1.example:443", std::nullopt)},
       0ms,
       {{"DE", 25u}, {"FR", std::nullopt}, {"NL", std::nullopt}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.take();
    FakeVpn vpn(rt.handle(), c.mode, c.answer, c.delay);
    auto map = rt.block_on([&]() -> asio::awaitable<tb::LatencyMap> {
      auto op = tb::measure_latencies(rt.handle(), TARGETS, true, vpn, limits);
      auto got = co_await std::move(op);
      co_return got;
    });
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, c.expected);
    // All targets go out in a single request, written as host:port in the order of the list.
    ASSERT_EQ(vpn.asked.size(), 1u);
    EXPECT_EQ(vpn.asked[0], (std::vector<std::string>{"de1.example:443", "de2.example:8443", "fr1.example:443",
                                                      "nl1.example:443"}));
    const auto lines = log.take(false);
    if (c.warn.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.warn});
    }
  }
}

// A listening socket on 127.0.0.1; the system completes connects without an accept.
struct Listener {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  // Port 0 lets the system pick a free port, which is read back here. The members are initialized
  // in the order declared, so io, acceptor and port must stay in this order.
  std::uint16_t port = acceptor.local_endpoint().port();
};

TEST(MeasureLatencies, DirectProbesAgainstLoopbackListeners) {
  ta::Runtime rt({.workers = 2, .name = "ping-test"});
  Listener de, nl;
  std::uint16_t closed;
  {
    // The listener closes at the end of this block, which leaves a port number that nothing
    // listens on.
    Listener gone;
    closed = gone.port;
  }
  FakeVpn vpn(rt.handle(), FakeVpn::Mode::NoLink);
  // DE has one open and one closed port and must still get a time. The listeners are bound to
  // IPv4, so "::1" finds nobody on that port, and names under .invalid are reserved never to
  // resolve.
  const std::vector<tb::PingTarget> targets = {{"DE", "127.0.0.1", de.port},  {"DE", "127.0.0.1", closed},
                                               {"FR", "127.0.0.1", closed},   {"NL", "localhost", nl.port},
                                               {"US", "::1", nl.port},        {"XX", "no-such.invalid", 443}};
  auto map = rt.block_on([&]() -> asio::awaitable<tb::LatencyMap> {
    auto op = tb::measure_latencies(rt.handle(), targets, false, vpn);
    auto got = co_await std::move(op);
    co_return got;
  });
  ASSERT_TRUE(map);
  EXPECT_TRUE(vpn.asked.empty());
  ASSERT_EQ(map->size(), 5u);
  ASSERT_TRUE(map->at("DE"));
  // A loopback connect can take less than a millisecond, yet a reached server must not be reported
  // as 0.
  EXPECT_GE(*map->at("DE"), 1u);
  EXPECT_FALSE(map->at("FR"));
  ASSERT_TRUE(map->at("NL"));
  EXPECT_FALSE(map->at("US"));
  EXPECT_FALSE(map->at("XX"));
}

TEST(MeasureLatencies, DirectProbesRunSideBySideWithTheirLimit) {
  ta::Runtime rt({.workers = 2, .name = "ping-test"});
  FakeVpn vpn(rt.handle(), FakeVpn::Mode::NoLink);
  std::atomic<int> running{0}, most{0};
  std::vector<std::chrono::milliseconds> limits_seen;
  std::mutex mutex;
  tb::DirectProbe probe = [&](const std::string& host, std::uint16_t, std::chrono::milliseconds limit)
      -> std::optional<std::uint32_t> {
    const int now = ++running;
    int seen = most.load();
    // Raises the maximum without a lock. When another thread changed it first, the failed exchange
    // reloads seen, and the loop ends once the stored value is at least now.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    {
      // The probes run at the same time, and a vector may not be appended to from several threads
      // without a lock.
      std::lock_guard lock(mutex);
      limits_seen.push_back(limit);
    }
    std::this_thread::sleep_for(300ms);
    // Counted down before the throw, so the failing probe is counted like the others.
    --running;
    if (host == "boom") throw std::runtime_error("probe failed");
    return static_cast<std::uint32_t>(host.size());
  };
  std::vector<tb::PingTarget> targets;
  // The fake time is the length of the host name. C0 gets 1, 4 and 7, C1 gets 2, 5 and 8, C2 gets
  // 3 and 6, so the lowest are 1, 2 and 3.
  for (int i = 0; i < 8; ++i) targets.push_back({"C" + std::to_string(i % 3), std::string(i + 1, 'h'), 443});
  targets.push_back({"ZZ", "boom", 443});
  const auto started = std::chrono::steady_clock::now();
  auto map = rt.block_on([&]() -> asio::awaitable<tb::LatencyMap> {
    auto op = tb::measure_latencies(rt.handle(), targets, false, vpn, {}, probe);
    auto got = co_await std::move(op);
    co_return got;
  });
  ASSERT_TRUE(map);
  // Nine probes of 300 ms would take 2700 ms one after another. All nine must overlap although the
  // runtime has two workers.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(most.load(), 9);
  EXPECT_EQ(limits_seen, std::vector<std::chrono::milliseconds>(9, 4000ms));
  // A probe that threw is skipped: its country never appears.
  EXPECT_EQ(*map, (tb::LatencyMap{{"C0", 1u}, {"C1", 2u}, {"C2", 3u}}));
}

}  // namespace
