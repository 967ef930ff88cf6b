// Full handshakes and data against the project's own test node, a REALITY server
// written apart from this client: every flight shape it can send, and the faults it can
// be told to make, each with the error the client must report.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "test_node/node.h"
#include "tw_proto/reality/handshake.h"

namespace tw_proto::reality {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using Outcome = std::expected<tls::TlsStream, TlsError>;

const std::array<std::uint8_t, 16> kUuid = {0xb8, 0x31, 0x38, 0x1d, 0x63, 0x24, 0x4d, 0x53,
                                            0xad, 0x4f, 0x8c, 0xda, 0x48, 0xb3, 0x08, 0x11};
const Bytes kShortId = {0x0a, 0xbc};

std::unique_ptr<test_node::Node> start_node(const test_node::Knobs& knobs) {
  test_node::NodeConfig config;
  config.private_key = test_node::x25519_generate().private_key;
  config.short_ids = {kShortId};
  config.uuids = {Bytes(kUuid.begin(), kUuid.end())};
  config.io_timeout = 3000ms;
  config.knobs = knobs;
  auto node = test_node::Node::start(config);
  EXPECT_TRUE(node) << (node ? "" : node.error().report());
  return node ? std::move(*node) : nullptr;
}

RealityParams params_for(const test_node::Node& node, tls::Fingerprint f) {
  RealityParams p{"www.example.com", kShortId, {}, f};
  const auto key = node.public_key();
  std::copy(key.begin(), key.end(), p.public_key.begin());
  return p;
}

// An echo server for the node to relay to.
asio::awaitable<void> echo_once(tcp::acceptor& acceptor) {
  tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
  Bytes buffer(65536);
  for (;;) {
    std::error_code code;
    const std::size_t n =
        co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, code));
    if (code || n == 0) break;
    co_await asio::async_write(socket, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, code));
    if (code) break;
  }
}

Bytes vless_request(std::uint16_t port, ByteView payload) {
  Bytes out = {0};
  append(out, kUuid);
  out.push_back(0);  // no addons: no Vision on this connection
  out.push_back(1);  // TCP
  put_u16(out, port);
  out.insert(out.end(), {1, 127, 0, 0, 1});
  append(out, payload);
  return out;
}

struct NodeRun {
  std::optional<TlsError::Kind> error;  // set when the handshake failed
  std::string debug;
  Bytes echoed;
};

NodeRun run_against(test_node::Node& node, tls::Fingerprint f, std::size_t payload_size,
                std::chrono::milliseconds timeout = 5000ms) {
  asio::io_context io;
  tcp::acceptor echo(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  NodeRun run;
  Bytes payload(payload_size);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
  asio::co_spawn(io, echo_once(echo), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        tcp::socket socket(io);
        co_await socket.async_connect({asio::ip::address_v4::loopback(), node.port()}, asio::use_awaitable);
        Outcome outcome = co_await handshake_with(std::move(socket), params_for(node, f), HandshakeSecrets::draw(),
                                                  timeout);
        if (!outcome) {
          run.error = outcome.error().kind();
          run.debug = outcome.error().debug();
          co_return;
        }
        const Bytes request = vless_request(echo.local_endpoint().port(), payload);
        tw::Status sent = co_await outcome->writer.write_all(request);
        EXPECT_TRUE(sent);
        Bytes got;
        while (got.size() < payload.size() + 2) {
          tls::ReadOutcome read = co_await outcome->reader.read_plaintext();
          if (read.kind != tls::ReadOutcome::Kind::Data) break;
          append(got, read.bytes);
        }
        // The node's response header (version 0, no addons) comes first.
        if (got.size() >= 2 && got[0] == 0) got.erase(got.begin(), got.begin() + 2 + got[1]);
        run.echoed = std::move(got);
        sent = co_await outcome->writer.shutdown();
        EXPECT_TRUE(sent);
        echo.close();
      },
      [&io](std::exception_ptr e) {
        if (e) ADD_FAILURE() << "client coroutine threw";
        io.stop();  // the echo server and the node's relay end with the io_context
      });
  io.run_for(15s);
  return run;
}

struct Shape {
  const char* name;
  test_node::Knobs knobs;
};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  out.push_back({"plain", {}});
  test_node::Knobs k;
  k.record_padding = 100;
  out.push_back({"padded records", k});
  k = {};
  k.split_writes = 1;
  k.split_pause = 0ms;
  out.push_back({"flight one byte per write", k});
  k = {};
  k.one_record_for_flight = true;
  k.separate_writes = true;
  out.push_back({"flight in one record, three writes", k});
  k = {};
  k.change_cipher_spec = false;
  k.new_session_ticket = true;
  k.ccs_between_records = true;
  out.push_back({"no leading CCS, CCS between records, session ticket", k});
  k = {};
  k.certificate_context = {1, 2, 3};
  out.push_back({"certificate request context", k});
  k = {};
  k.max_record_content = 1000;
  k.response_with_flight = true;
  out.push_back({"small records, response behind the Finished", k});
  return out;
}

TEST(TestNode, FullHandshakeAndDataForEveryShapeAndProfile) {
  for (const auto& shape : shapes()) {
    auto node = start_node(shape.knobs);
    ASSERT_TRUE(node);
    int runs = 0;
    for (auto f : {tls::Fingerprint::Chrome120, tls::Fingerprint::Firefox120, tls::Fingerprint::Safari16,
                   tls::Fingerprint::Ios14, tls::Fingerprint::Edge106}) {
      SCOPED_TRACE(::testing::Message() << shape.name << ", profile " << int(f));
      const std::size_t size = f == tls::Fingerprint::Chrome120 ? 100000 : 1000;
      const NodeRun run = run_against(*node, f, size);
      ASSERT_FALSE(run.error) << run.debug << " / node: " << node->stats().last_failure;
      ASSERT_EQ(run.echoed.size(), size);
      for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(run.echoed[i], static_cast<std::uint8_t>(i * 7 + 1)) << i;
      ++runs;
    }
    const auto stats = node->stats();
    EXPECT_EQ(stats.reality_ok, static_cast<std::uint64_t>(runs)) << shape.name;
    EXPECT_EQ(stats.client_finished_ok, static_cast<std::uint64_t>(runs)) << shape.name;
    EXPECT_EQ(stats.client_finished_bad, 0u) << shape.name;
  }
}

TEST(TestNode, FaultsGiveTheirErrors) {
  struct Row {
    const char* name;
    test_node::Knobs knobs;
    TlsError expected;  // kind and payload (alert level and description, suite)
  };
  std::vector<Row> rows;
  test_node::Knobs k;
  k.wrong_hmac = true;
  rows.push_back({"certificate HMAC off by one bit", k, TlsError::cert_verify()});
  k = {};
  k.omit_certificate = true;
  rows.push_back({"Finished without a certificate", k, TlsError::cert_verify()});
  k = {};
  k.alert_instead_of_server_hello = true;
  rows.push_back({"alert first", k, TlsError::alert(2, 40)});
  k.alert_description = 70;
  rows.push_back({"alert first, protocol_version", k, TlsError::alert(2, 70)});
  k = {};
  k.cipher_suite = 0x1304;
  rows.push_back({"suite 0x1304, not offered", k, TlsError::unsupported_cipher(0x1304)});
  k = {};
  k.key_share_group = 0x0017;
  rows.push_back({"P-256 key share", k, TlsError::parse_server_hello()});
  k = {};
  k.flood_without_finished = 300000;
  rows.push_back({"flight without Finished past 256 KiB", k, TlsError::too_large()});
  k = {};
  k.flight_cut = 40;
  rows.push_back({"flight cut short", k, TlsError::closed()});
  k = {};
  k.silent_after_accept = true;
  rows.push_back({"silent node", k, TlsError::io(tw::Error("the handshake's time limit"))});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto node = start_node(row.knobs);
    ASSERT_TRUE(node);
    // Only the silent node needs the time limit; the others answer at once.
    const bool silent = row.expected.kind() == TlsError::Kind::Io;
    const NodeRun run = run_against(*node, tls::Fingerprint::Chrome120, 10, silent ? 300ms : 5000ms);
    ASSERT_TRUE(run.error) << "handshake succeeded";
    EXPECT_EQ(*run.error, row.expected.kind()) << run.debug;
    if (silent) {
      EXPECT_NE(run.debug.find("timed out"), std::string::npos) << run.debug;
    } else {
      EXPECT_EQ(run.debug, row.expected.debug());
    }
  }
}

}  // namespace
}  // namespace tw_proto::reality
