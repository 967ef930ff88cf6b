// The node dial against the test node on loopback: bytes both ways in order with and
// without Vision, the engine using the dial as its node dialer, the fixed dial address,
// the dial's error texts, and the direct connect.

#include <chrono>

#include <gtest/gtest.h>

#include "outbound_support.h"
#include "tw_engine/engine.h"
#include "tw_engine/outbound.h"
#include "tw_proto/errors.h"

namespace {

using namespace outbound_testing;
using tw_engine::Outbound;
using tw_engine::OutboundOptions;
using tw_engine::RelayHalves;
using tw_proto::Address;
using tw_proto::Destination;
using tw_proto::vless::Command;
namespace outbound = tw_engine::outbound;

constexpr const char* kVision = "xtls-rprx-vision";

Bytes pattern(std::size_t size, std::uint64_t seed) {
  Bytes out(size);
  for (auto& b : out) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    b = static_cast<std::uint8_t>(seed >> 56);
  }
  return out;
}

Destination loopback(std::uint16_t port) { return Destination{Address::from_host("127.0.0.1"), port}; }

// Reads to the end of the stream (or an error, or `limit` bytes). The node ends a stream
// with close_notify, which the TLS reader reports as "TLS Alert received" when the alert
// comes alone in a read; after the data that is the end of the stream.
asio::awaitable<tw::Result<Bytes>> read_all(tw_engine::RelayRead& reader, std::size_t limit = 64 << 20) {
  Bytes got;
  while (got.size() < limit) {
    auto reading = reader.read_chunk();
    auto chunk = co_await std::move(reading);
    if (!chunk && chunk.error().root() == "TLS Alert received") break;
    if (!chunk) co_return tw::fail(std::move(chunk.error()));
    if (!*chunk) break;
    EXPECT_FALSE((*chunk)->empty());
    got.insert(got.end(), (*chunk)->begin(), (*chunk)->end());
  }
  co_return got;
}

struct Exchange {
  std::mutex mu;
  Bytes up;               // what the target received
  bool saw_end = false;   // the client's shutdown reached the target
};

TEST(NodeDial, BytesArriveInOrderBothWays) {
  struct Case {
    const char* flow;
    std::string first;
  };
  const Case cases[] = {
      {"", "first-bytes|"},
      {kVision, "first-bytes|"},
      {kVision, ""},  // Vision opens with a padding-only block
      {"", ""},
      {"xtls-rprx-vision-udp443", "first-bytes|"},  // goes on the wire as the plain Vision flow
  };
  const std::vector<std::size_t> up_sizes = {1, 1000, 70000, 3, 20000};
  const std::vector<std::size_t> down_sizes = {5, 16384, 100000, 1, 65536, 7, 30000};

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("flow '") + c.flow + "' first '" + c.first + "'");
    TestNode node = TestNode::start();
    ASSERT_TRUE(node);

    Bytes expected_up = bytes_of(c.first);
    std::vector<Bytes> up_chunks;
    for (std::size_t i = 0; i < up_sizes.size(); ++i) {
      up_chunks.push_back(pattern(up_sizes[i], 100 + i));
      tw_proto::append(expected_up, up_chunks.back());
    }
    Bytes expected_down;
    std::vector<Bytes> down_chunks;
    for (std::size_t i = 0; i < down_sizes.size(); ++i) {
      down_chunks.push_back(pattern(down_sizes[i], 200 + i));
      tw_proto::append(expected_down, down_chunks.back());
    }

    Exchange seen;
    ScriptedTarget target([&](const Peer& peer) {
      Bytes up = peer.receive(expected_up.size(), 10s);
      {
        std::lock_guard lock(seen.mu);
        seen.up = up;
      }
      for (const Bytes& chunk : down_chunks) {
        if (!peer.send(chunk)) return;
      }
      peer.shutdown_send();
      const bool end = peer.sees_end(10s);
      std::lock_guard lock(seen.mu);
      seen.saw_end = end;
    });

    auto outbound_ = Outbound::make(node.client(c.flow), std::make_shared<tw_engine::net::NoProtect>());
    auto down = block_on([&]() -> asio::awaitable<tw::Result<Bytes>> {
      auto dialing = outbound::dial_with_timeout(outbound_, Command::Tcp, loopback(target.port()), bytes_of(c.first));
      auto halves = co_await std::move(dialing);
      if (!halves) co_return tw::fail(std::move(halves.error()));
      for (const Bytes& chunk : up_chunks) {
        auto writing = halves->writer->write_all(chunk);
        tw::Status written = co_await std::move(writing);
        if (!written) co_return tw::fail(std::move(written.error()));
      }
      auto reading = read_all(*halves->reader);
      auto got = co_await std::move(reading);
      auto shutting = halves->writer->shutdown();
      tw::Status shut = co_await std::move(shutting);
      EXPECT_TRUE(shut) << shut.error().report();
      co_return got;
    });
    ASSERT_TRUE(down);
    ASSERT_TRUE(*down) << down->error().report() << "; node: " << node.node->stats().last_failure;
    EXPECT_TRUE(**down == expected_down) << "down: " << (*down)->size() << " of " << expected_down.size();
    // The target thread has answered by now; wait for its view of the end.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(seen.mu);
        if (seen.saw_end) break;
      }
      std::this_thread::sleep_for(10ms);  // not under the lock, which the target needs
    }
    std::lock_guard lock(seen.mu);
    EXPECT_TRUE(seen.up == expected_up) << "up: " << seen.up.size() << " of " << expected_up.size();
    EXPECT_TRUE(seen.saw_end);
    EXPECT_EQ(node.node->stats().vless_ok, 1u);
    EXPECT_EQ(outbound_->unreachable_for(), std::nullopt);
  }
}

// A target that answers every line with the line reversed.
void reverse_lines(const Peer& peer) {
  for (;;) {
    Bytes line;
    for (;;) {
      Bytes b = peer.receive(1, 5s);
      if (b.empty()) return;
      if (b[0] == '\n') break;
      line.push_back(b[0]);
    }
    std::reverse(line.begin(), line.end());
    line.push_back('\n');
    if (!peer.send(line)) return;
  }
}

asio::awaitable<tw::Result<std::string>> ask(RelayHalves& halves, std::string line) {
  auto writing = halves.writer->write_all(bytes_of(line));
  tw::Status written = co_await std::move(writing);
  if (!written) co_return tw::fail(std::move(written.error()));
  std::string answer;
  while (answer.empty() || answer.back() != '\n') {
    auto reading = halves.reader->read_chunk();
    auto chunk = co_await std::move(reading);
    if (!chunk) co_return tw::fail(std::move(chunk.error()));
    if (!*chunk) break;
    answer += text_of(**chunk);
  }
  co_return answer;
}

TEST(NodeDial, EngineDialsTheNodeThroughTheOutbound) {
  TestNode node = TestNode::start();
  ASSERT_TRUE(node);
  ScriptedTarget target(reverse_lines);
  auto protect = std::make_shared<CountingProtect>();
  auto outbound_ = Outbound::make(node.client(kVision), protect);
  auto engine = tw_engine::Engine::make(outbound_, tw_engine::Router::empty(), protect);

  auto answers = block_on([&]() -> asio::awaitable<tw::Result<std::string>> {
    auto dialing = engine->dial_node(loopback(target.port()), bytes_of("abc\n"));
    auto halves = co_await std::move(dialing);
    if (!halves) co_return tw::fail(std::move(halves.error()));
    std::string answer;
    while (answer.size() < 4) {
      auto chunk = co_await halves->reader->read_chunk();
      if (!chunk || !*chunk) co_return tw::fail(tw::Error("no answer to the first bytes"));
      answer += text_of(**chunk);
    }
    auto asking = ask(*halves, "hello\n");
    auto second = co_await std::move(asking);
    if (!second) co_return second;
    co_return answer + *second;
  });
  ASSERT_TRUE(answers && *answers) << (answers ? answers->error().report() : "hung");
  EXPECT_EQ(**answers, "cba\nolleh\n");
  EXPECT_EQ(protect->calls.load(), 1);
}

TEST(NodeDial, MuxDialOpensAMuxRequest) {
  TestNode node = TestNode::start();
  ASSERT_TRUE(node);
  auto outbound_ = Outbound::make(node.client(kVision), std::make_shared<tw_engine::net::NoProtect>());
  auto dial = outbound::mux_dial(outbound_);
  auto opened = block_on([&]() -> asio::awaitable<tw::Result<bool>> {
    auto dialing = dial();
    auto halves = co_await std::move(dialing);
    if (!halves) co_return tw::fail(std::move(halves.error()));
    co_return true;
  });
  ASSERT_TRUE(opened && *opened) << (opened ? opened->error().report() : "hung");
  // The request reaches the node after the handshake; give its thread a moment.
  for (int i = 0; i < 200 && node.node->stats().vless_ok == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(node.node->stats().vless_ok, 1u);
  EXPECT_EQ(node.node->stats().vless_rejected, 0u);
}

TEST(NodeDial, FixedDialAddressIsUsedWithoutALookup) {
  TestNode node = TestNode::start();
  ASSERT_TRUE(node);
  ScriptedTarget target(reverse_lines);
  tw_proto::ClientConfig config = node.client("");
  config.server = "node.invalid";  // never resolvable
  config.dial_ip = asio::ip::make_address("127.0.0.1");
  auto outbound_ = Outbound::make(config, std::make_shared<tw_engine::net::NoProtect>());

  auto answer = block_on([&]() -> asio::awaitable<tw::Result<std::string>> {
    auto dialing = outbound::dial_with_timeout(outbound_, Command::Tcp, loopback(target.port()), {});
    auto halves = co_await std::move(dialing);
    if (!halves) co_return tw::fail(std::move(halves.error()));
    auto asking = ask(*halves, "xyz\n");
    auto got = co_await std::move(asking);
    co_return got;
  });
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error().report() : "hung");
  EXPECT_EQ(**answer, "zyx\n");
}

TEST(NodeDial, RefusedConnectFailsAtOnceNamingTheConfiguredHost) {
  RefusingPort refusing;
  tw_proto::ClientConfig config;
  config.server = "node.invalid";
  config.port = refusing.port();
  config.dial_ip = asio::ip::make_address("127.0.0.1");
  auto outbound_ = Outbound::make(config, std::make_shared<tw_engine::net::NoProtect>());

  const auto started = std::chrono::steady_clock::now();
  tw::Status failed = dial_outcome(
      [&] { return outbound::dial_with_timeout(outbound_, Command::Tcp, loopback(80), bytes_of("GET /")); });
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().report(),
            fmt::format("TCP connect to node node.invalid:{}: Connection refused (os error 111)", refusing.port()));
  EXPECT_LT(took, 2s);  // the 10 s connect limit plays no part
  EXPECT_EQ(outbound_->unreachable_for(), std::nullopt);  // a refusal is not a local-path failure
}

TEST(NodeDial, SilentNodeGivesHandshakeTimeoutForTheDestination) {
  test_node::Knobs knobs;
  knobs.silent_after_accept = true;
  TestNode node = TestNode::start(knobs);
  ASSERT_TRUE(node);
  OutboundOptions options;
  options.handshake_timeout = 300ms;
  auto outbound_ = Outbound::make(node.client(kVision), std::make_shared<tw_engine::net::NoProtect>(), options);

  const std::pair<Destination, const char*> cases[] = {
      {{Address::from_host("203.0.113.9"), 443}, "handshake timeout for 203.0.113.9:443"},
      {{Address::from_host("2001:db8::9"), 443}, "handshake timeout for [2001:db8::9]:443"},
      {{Address::from_host("example.com"), 80}, "handshake timeout for example.com:80"},
  };
  for (const auto& [destination, text] : cases) {
    const auto started = std::chrono::steady_clock::now();
    tw::Status failed =
        dial_outcome([&] { return outbound::dial_with_timeout(outbound_, Command::Tcp, destination, bytes_of("x")); });
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().report(), text);  // the destination alone, not the node
    EXPECT_EQ(failed.error().kind(), std::errc::timed_out);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
  }
  EXPECT_EQ(node.node->stats().accepted, 3u);
  EXPECT_EQ(outbound_->unreachable_for(), std::nullopt);  // the TCP connects succeeded
}

TEST(NodeDial, RealityFailureCarriesTheHandshakeContext) {
  TestNode node = TestNode::start();
  ASSERT_TRUE(node);
  tw_proto::ClientConfig config = node.client(kVision);
  config.public_key[0] ^= 0x40;  // not the node's key: the node answers as its decoy
  auto outbound_ = Outbound::make(config, std::make_shared<tw_engine::net::NoProtect>());
  tw::Status failed =
      dial_outcome([&] { return outbound::dial_with_timeout(outbound_, Command::Tcp, loopback(80), {}); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().report(),
            "reality handshake: " + tw_proto::TlsError::cert_verify().text());
}

TEST(DirectConnect, LoopbackTargetBothWaysAndEndOnDrop) {
  Exchange seen;
  ScriptedTarget target([&](const Peer& peer) {
    Bytes up = peer.receive(3);
    peer.send("xyz");
    const bool end = peer.sees_end();
    std::lock_guard lock(seen.mu);
    seen.up = up;
    seen.saw_end = end;
  });
  auto protect = std::make_shared<CountingProtect>();
  auto engine = tw_engine::Engine::make(nullptr, tw_engine::Router::empty(), protect);
  std::size_t capacity = 0;
  auto answer = block_on([&]() -> asio::awaitable<tw::Result<std::string>> {
    auto connecting = engine->connect_direct(loopback(target.port()));
    auto halves = co_await std::move(connecting);
    if (!halves) co_return tw::fail(std::move(halves.error()));
    auto writing = halves->writer->write_all(bytes_of("abc"));
    tw::Status written = co_await std::move(writing);
    if (!written) co_return tw::fail(std::move(written.error()));
    auto chunk = co_await halves->reader->read_chunk();
    if (!chunk || !*chunk) co_return tw::fail(tw::Error("no answer"));
    capacity = (*chunk)->capacity();
    halves->writer.reset();  // never shut: dropping it ends the stream for the peer
    co_return text_of(**chunk);
  });
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error().report() : "hung");
  EXPECT_EQ(**answer, "xyz");
  EXPECT_EQ(capacity, 3u) << "the chunk's allocation fits its bytes";
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(seen.mu);
      if (seen.saw_end) break;
    }
    std::this_thread::sleep_for(10ms);  // not under the lock, which the target needs
  }
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(text_of(seen.up), "abc");
  EXPECT_TRUE(seen.saw_end);
  EXPECT_EQ(protect->calls.load(), 1);
}

TEST(DirectConnect, RefusalAndRefusedProtectNameTheDestination) {
  RefusingPort refusing;
  auto engine = tw_engine::Engine::make(nullptr, tw_engine::Router::empty(),
                                        std::make_shared<tw_engine::net::NoProtect>());
  tw::Status refused = dial_outcome([&] { return engine->connect_direct(loopback(refusing.port())); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().report(),
            fmt::format("direct connect 127.0.0.1:{}: Connection refused (os error 111)", refusing.port()));

  auto protect = std::make_shared<CountingProtect>(/*refuse=*/true);
  auto guarded = tw_engine::Engine::make(nullptr, tw_engine::Router::empty(), protect);
  tw::Status unprotected = dial_outcome([&] { return guarded->connect_direct(loopback(refusing.port())); });
  ASSERT_FALSE(unprotected);
  EXPECT_EQ(unprotected.error().report(),
            fmt::format("direct connect 127.0.0.1:{}: interface binding refused", refusing.port()));
  EXPECT_EQ(protect->calls.load(), 1);
}

}  // namespace
