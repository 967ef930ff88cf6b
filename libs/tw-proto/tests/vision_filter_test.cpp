#include <algorithm>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tw_proto/vless/vision.h"
#include "vision/inner_tls.h"

namespace tw_proto::vless {
namespace {

using testing::MemorySsl;

const std::array<std::uint8_t, 16> kUuid = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                            0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01};

// The command of the last block in one client write.
std::uint8_t last_command(ByteView wire, bool first_write) {
  std::size_t at = first_write ? 16 : 0;
  std::uint8_t command = 0xFF;
  while (at < wire.size()) {
    command = wire[at];
    at += 5 + get_u16(wire, at + 1) + get_u16(wire, at + 3);
  }
  EXPECT_EQ(at, wire.size());
  return command;
}

// A node block carrying `content`, as the node wraps what the target sends.
Bytes node_block(bool with_uuid, ByteView content) {
  Bytes out;
  if (with_uuid) append(out, kUuid);
  put_u8(out, kVisionContinue);
  put_u16(out, static_cast<unsigned>(content.size()));
  put_u16(out, 300);
  append(out, content);
  out.insert(out.end(), 300, 0);
  return out;
}

struct Outcome {
  std::uint8_t switch_command;  // last command of the first application-data write
  bool direct_allowed;
  std::uint16_t suite;
};

// An inner handshake between libssl peers with the client's bytes going through the
// writer step and the server's through a node block and the reader step.
Outcome run_inner_handshake(bool tls13, const char* suite) {
  testing::SslCtxPtr server_ctx = testing::inner_server_ctx(tls13, suite);
  testing::SslCtxPtr client_ctx = testing::inner_client_ctx();
  MemorySsl client(client_ctx.get(), false);
  MemorySsl server(server_ctx.get(), true);
  VisionState state(kUuid);

  client.step();
  const Bytes hello = client.take_output();
  const Bytes hello_wire = vision_encode(hello, state);
  EXPECT_EQ(last_command(hello_wire, true), kVisionContinue);
  EXPECT_TRUE(state.inner_tls);

  server.receive(hello);
  server.step();
  const Bytes flight = server.take_output();
  const Bytes delivered = vision_decode(node_block(true, flight), state);
  EXPECT_EQ(delivered, flight);
  EXPECT_TRUE(state.inner_tls12);
  EXPECT_EQ(state.filter_budget, 0);

  // The client's finishing flight is not all application data yet (TLS 1.3 sends a
  // ChangeCipherSpec first, TLS 1.2 its key exchange): still padded blocks.
  client.receive(delivered);
  EXPECT_TRUE(client.step() || !tls13);
  const Bytes finish = client.take_output();
  EXPECT_EQ(last_command(vision_encode(finish, state), false), kVisionContinue);
  EXPECT_TRUE(state.write_padding);
  if (!tls13) {
    server.receive(finish);
    EXPECT_TRUE(server.step());
    const Bytes server_finish = server.take_output();
    EXPECT_EQ(vision_decode(node_block(false, server_finish), state), server_finish);
    client.receive(server_finish);
    EXPECT_TRUE(client.step());
  }

  const Bytes request(700, 'q');
  client.write(request);
  const Bytes records = client.take_output();
  Outcome outcome{last_command(vision_encode(records, state), false), state.direct_allowed,
                  state.inner_cipher_suite};
  EXPECT_FALSE(state.write_padding);
  // After the switch, writes go out unchanged.
  client.write(request);
  const Bytes later = client.take_output();
  EXPECT_EQ(vision_encode(later, state), later);
  EXPECT_EQ(state.write_direct, outcome.switch_command == kVisionDirect);
  return outcome;
}

TEST(VisionFilter, InnerTlsDecidesTheSwitch) {
  struct Case {
    const char* name;
    bool tls13;
    const char* suite;
    std::uint8_t command;
    std::uint16_t suite_id;
  };
  const Case cases[] = {
      {"TLS 1.3 AES-128-GCM asks for direct copy", true, "TLS_AES_128_GCM_SHA256", kVisionDirect, 0x1301},
      {"TLS 1.3 AES-256-GCM", true, "TLS_AES_256_GCM_SHA384", kVisionDirect, 0x1302},
      {"TLS 1.3 ChaCha20", true, "TLS_CHACHA20_POLY1305_SHA256", kVisionDirect, 0x1303},
      {"TLS 1.2 only ends the padding", false, "", kVisionEnd, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run_inner_handshake(c.tls13, c.suite);
    EXPECT_EQ(outcome.switch_command, c.command);
    EXPECT_EQ(outcome.direct_allowed, c.command == kVisionDirect);
    if (c.tls13) {
      EXPECT_EQ(outcome.suite, c.suite_id);
    }
  }
}

TEST(VisionFilter, ServerHelloSpreadOverChunks) {
  // The ServerHello's first chunk ends just before its supported_versions extension.
  const testing::InnerFlights flights = testing::inner_flights(true);
  const ByteView flight = flights.server_flight;
  const Bytes versions = {0x00, 0x2B, 0x00, 0x02, 0x03, 0x04};
  const auto found = std::search(flight.begin(), flight.end(), versions.begin(), versions.end());
  ASSERT_NE(found, flight.end());
  const std::size_t cut = static_cast<std::size_t>(found - flight.begin());
  ASSERT_GE(cut, 79u);
  VisionState state(kUuid);
  vision_filter_tls(flight.first(cut), state);
  EXPECT_TRUE(state.inner_tls12);
  EXPECT_EQ(state.inner_cipher_suite, 0x1301);
  EXPECT_FALSE(state.direct_allowed);
  EXPECT_EQ(state.filter_budget, 7);
  vision_filter_tls(flight.subspan(cut), state);
  EXPECT_TRUE(state.direct_allowed);
  EXPECT_EQ(state.filter_budget, 0);
}

TEST(VisionFilter, BudgetAndShortChunks) {
  VisionState state(kUuid);
  for (int i = 0; i < 8; ++i) vision_filter_tls(Bytes{1, 2, 3}, state);
  EXPECT_EQ(state.filter_budget, 0);
  EXPECT_FALSE(state.inner_tls);

  // A ClientHello seen from the node side marks inner TLS without a ServerHello.
  VisionState other(kUuid);
  vision_filter_tls(testing::inner_flights(true).client_hello, other);
  EXPECT_TRUE(other.inner_tls);
  EXPECT_FALSE(other.inner_tls12);
  EXPECT_EQ(other.filter_budget, 7);

  // A TLS 1.3 version in a ServerHello with a suite outside TLS 1.3 allows nothing.
  VisionState odd(kUuid);
  Bytes flight = testing::inner_flights(true).server_flight;
  const std::size_t session_id = flight[43];
  flight[44 + session_id] = 0xC0;
  flight[45 + session_id] = 0x2F;
  vision_filter_tls(flight, odd);
  EXPECT_EQ(odd.inner_cipher_suite, 0xC02F);
  EXPECT_FALSE(odd.direct_allowed);
  EXPECT_EQ(odd.filter_budget, 0);
}

TEST(VisionDecode, FilterSeesTheServerHelloInsideANodeBlock) {
  // The node's first block puts the user id and the block header in front of the
  // ServerHello; the reader still recognises it.
  const testing::InnerFlights flights = testing::inner_flights(true);
  VisionState state(kUuid);
  EXPECT_EQ(vision_decode(node_block(true, flights.server_flight), state), flights.server_flight);
  EXPECT_TRUE(state.direct_allowed);
  EXPECT_EQ(state.inner_cipher_suite, 0x1301);
}

}  // namespace
}  // namespace tw_proto::vless
