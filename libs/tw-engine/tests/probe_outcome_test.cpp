// The node probe through the test node to a local HTTP target: what passes, what fails,
// and the one log line of each outcome.

#include <chrono>

#include <gtest/gtest.h>

#include "outbound_support.h"
#include "tw_engine/outbound.h"
#include "tw_engine/probe.h"

namespace {

using namespace outbound_testing;
using tw_engine::Outbound;
using tw_engine::ProbeTarget;
namespace probe = tw_engine::probe;

constexpr const char* kFlows[] = {"", "xtls-rprx-vision"};

ProbeTarget loopback_target(std::uint16_t port, std::chrono::milliseconds timeout = 5s) {
  ProbeTarget target;
  target.host = "127.0.0.1";
  target.port = port;
  target.timeout = timeout;
  return target;
}

std::optional<bool> probe_through(const TestNode& node, const char* flow, const ProbeTarget& target) {
  auto outbound = Outbound::make(node.client(flow), std::make_shared<tw_engine::net::NoProtect>());
  return block_on([&]() -> asio::awaitable<bool> { return probe::probe_node(outbound, target); });
}

TEST(ProbeOutcome, RepliesAgainstTheirLogLines) {
  struct Case {
    const char* name;
    std::function<void(const Peer&)> reply;  // after the request has arrived
    std::chrono::milliseconds limit;
    bool passes;
    const char* line;
  };
  const Case cases[] = {
      {"any status line passes",
       [](const Peer& peer) { peer.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); }, 5s, true,
       "DEBUG tw_engine::probe: probe OK"},
      {"a status line split over two chunks",
       [](const Peer& peer) {
         peer.send("HTT");
         std::this_thread::sleep_for(150ms);
         peer.send("P/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
       },
       5s, true, "DEBUG tw_engine::probe: probe OK"},
      {"lower case", [](const Peer& peer) { peer.send("http/1.1 200 OK\r\n\r\n"); }, 5s, false,
       "DEBUG tw_engine::probe: probe invalid response"},
      {"not HTTP", [](const Peer& peer) { peer.send("SSH-2.0-OpenSSH_9.2\r\n"); }, 5s, false,
       "DEBUG tw_engine::probe: probe invalid response"},
      {"silence", [](const Peer& peer) { peer.sees_end(1500ms); }, 300ms, false,
       "WARN tw_engine::probe: probe timed out"},
  };
  for (const char* flow : kFlows) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", flow '" + flow + "'");
      TestNode node = TestNode::start();
      ASSERT_TRUE(node);
      std::mutex mu;
      std::string request;
      ScriptedTarget http([&](const Peer& peer) {
        const std::string got = text_of(peer.receive(probe::request_text(loopback_target(0)).size()));
        {
          std::lock_guard lock(mu);
          request = got;
        }
        c.reply(peer);
      });
      tw_lwip_sys::testkit::LogCapture log;
      const auto started = std::chrono::steady_clock::now();
      auto passed = probe_through(node, flow, loopback_target(http.port(), c.limit));
      const auto took = std::chrono::steady_clock::now() - started;
      ASSERT_TRUE(passed.has_value());
      EXPECT_EQ(*passed, c.passes);
      EXPECT_EQ(log_lines(log, probe::kLogTarget), std::vector<std::string>{c.line});
      EXPECT_LT(took, c.limit + 1s);
      std::lock_guard lock(mu);
      // The Host header names the host alone, whatever the port.
      EXPECT_EQ(request, "GET /api/v1/ping/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                         "User-Agent: tw-probe\r\n\r\n");
    }
  }
}

// The split reply of the table above really reaches the reader as "HTT" and the rest,
// so the probe passes by reading on, not because the pieces were joined on the way.
TEST(ProbeOutcome, SplitStatusLineReachesTheReaderInPieces) {
  for (const char* flow : kFlows) {
    SCOPED_TRACE(std::string("flow '") + flow + "'");
    TestNode node = TestNode::start();
    ASSERT_TRUE(node);
    ScriptedTarget http([](const Peer& peer) {
      peer.receive(1);
      peer.send("HTT");
      std::this_thread::sleep_for(150ms);
      peer.send("P/1.1 200 OK\r\n\r\n");
    });
    auto outbound = Outbound::make(node.client(flow), std::make_shared<tw_engine::net::NoProtect>());
    auto first = block_on([&]() -> asio::awaitable<tw::Result<std::string>> {
      const std::string request = probe::request_text(loopback_target(http.port()));
      auto dialing = tw_engine::outbound::dial_with_timeout(
          outbound, tw_proto::vless::Command::Tcp, {tw_proto::Address::from_host("127.0.0.1"), http.port()},
          bytes_of(request));
      auto halves = co_await std::move(dialing);
      if (!halves) co_return tw::fail(std::move(halves.error()));
      auto chunk = co_await halves->reader->read_chunk();
      if (!chunk) co_return tw::fail(std::move(chunk.error()));
      if (!*chunk) co_return tw::fail(tw::Error("end of stream"));
      co_return text_of(**chunk);
    });
    ASSERT_TRUE(first && *first) << (first ? first->error().report() : "hung");
    EXPECT_EQ(**first, "HTT");
  }
}

TEST(ProbeOutcome, NodeClosingWithoutAReplyIsAnInvalidResponse) {
  test_node::Knobs knobs;
  knobs.close_after_bytes = 0;  // the node drops the connection right after the request
  for (const char* flow : kFlows) {
    SCOPED_TRACE(std::string("flow '") + flow + "'");
    TestNode node = TestNode::start(knobs);
    ASSERT_TRUE(node);
    ScriptedTarget http([](const Peer& peer) { peer.sees_end(2s); });
    tw_lwip_sys::testkit::LogCapture log;
    auto passed = probe_through(node, flow, loopback_target(http.port()));
    ASSERT_TRUE(passed.has_value());
    EXPECT_FALSE(*passed);
    EXPECT_EQ(log_lines(log, probe::kLogTarget), std::vector<std::string>{"DEBUG tw_engine::probe: probe invalid response"});
  }
}

TEST(ProbeOutcome, UnreachableNodeLogsTheDialsOutermostContext) {
  RefusingPort refusing;
  tw_proto::ClientConfig config;
  config.server = "127.0.0.1";
  config.port = refusing.port();
  auto outbound = Outbound::make(config, std::make_shared<tw_engine::net::NoProtect>());
  tw_lwip_sys::testkit::LogCapture log;
  auto passed = block_on([&]() -> asio::awaitable<bool> { return probe::probe_node(outbound, loopback_target(80)); });
  ASSERT_TRUE(passed.has_value());
  EXPECT_FALSE(*passed);
  // Only the outermost text: not the refusal under it.
  EXPECT_EQ(log_lines(log, probe::kLogTarget),
            std::vector<std::string>{fmt::format("WARN tw_engine::probe: probe connect failed: TCP connect to node 127.0.0.1:{}",
                                                 refusing.port())});
}

TEST(ProbeOutcome, SilentNodeTimesOutWithinTheProbeLimit) {
  test_node::Knobs knobs;
  knobs.silent_after_accept = true;
  TestNode node = TestNode::start(knobs);
  ASSERT_TRUE(node);
  tw_lwip_sys::testkit::LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  // The dial's own 60 s limit is far away; the probe's limit ends it.
  auto passed = probe_through(node, "xtls-rprx-vision", loopback_target(80, 300ms));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(passed.has_value());
  EXPECT_FALSE(*passed);
  EXPECT_EQ(log_lines(log, probe::kLogTarget), std::vector<std::string>{"WARN tw_engine::probe: probe timed out"});
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
}

TEST(ProbeRequest, HostAloneAndDefaults) {
  ProbeTarget target;
  EXPECT_EQ(target.path, "/api/v1/ping/");
  EXPECT_EQ(target.port, 80);
  EXPECT_EQ(target.timeout, 8s);
  target.host = "probe.example";
  target.port = 8080;
  EXPECT_EQ(probe::request_text(target),
            "GET /api/v1/ping/ HTTP/1.1\r\nHost: probe.example\r\nConnection: close\r\nUser-Agent: tw-probe\r\n\r\n");
  EXPECT_TRUE(probe::looks_like_http(bytes_of("HTTP")));
  EXPECT_FALSE(probe::looks_like_http(bytes_of("HTT")));
  EXPECT_FALSE(probe::looks_like_http(bytes_of("HTTp/1.1")));
  EXPECT_FALSE(probe::looks_like_http({}));
}

}  // namespace
