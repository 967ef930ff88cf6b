// Vision from the node's side, on hand-made blocks.

#include <gtest/gtest.h>

#include "test_node/vision.h"

namespace test_node {
namespace {

const Bytes kUuid(16, 0x5a);

Bytes client_block(bool uuid, std::uint8_t command, const Bytes& content, std::size_t padding) {
  return vision_block(kUuid, uuid, command, content, padding);
}

Bytes inner_server_hello_tls13() {
  // A ServerHello record naming TLS 1.3 and TLS_AES_128_GCM_SHA256.
  Bytes body{0x02, 0x00, 0x00, 0x00, 0x03, 0x03};
  body.resize(body.size() + 32, 0x11);
  body.push_back(32);
  body.resize(body.size() + 32, 0x22);
  put_bytes(body, Bytes{0x13, 0x01, 0x00, 0x00, 0x06, 0x00, 0x2b, 0x00, 0x02, 0x03, 0x04});
  Bytes rec{0x16, 0x03, 0x03};
  put_u16(rec, static_cast<unsigned>(body.size()));
  put_bytes(rec, body);
  return rec;
}

TEST(TestNodeVisionUp, UnpadsBlocksSplitAnywhere) {
  Bytes stream = client_block(true, kVisionContinue, {'a', 'b', 'c'}, 40);
  put_bytes(stream, client_block(false, kVisionContinue, {'d', 'e'}, 3));
  put_bytes(stream, client_block(false, kVisionEnd, {'f'}, 0));
  put_text(stream, "plain");
  for (std::size_t piece : {1u, 2u, 5u, 17u, 1000u}) {
    VisionServer v(kUuid, true);
    Bytes out;
    for (std::size_t at = 0; at < stream.size(); at += piece)
      ASSERT_TRUE(v.decode_uplink(ByteView(stream).subspan(at, std::min(piece, stream.size() - at)), out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdefplain") << piece;
    EXPECT_FALSE(v.uplink_direct());
    Bytes later;
    ASSERT_TRUE(v.decode_uplink(Bytes{1, 2, 3}, later));  // padding is over: passed unchanged
    EXPECT_EQ(later, (Bytes{1, 2, 3}));
  }
}

TEST(TestNodeVisionUp, DirectCommandSwitchesTheReader) {
  VisionServer v(kUuid, true);
  Bytes out;
  ASSERT_TRUE(v.decode_uplink(client_block(true, kVisionContinue, {}, 900), out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(v.uplink_direct());
  Bytes last = client_block(false, kVisionDirect, {0x17, 0x03, 0x03, 0x00, 0x01, 0xaa}, 10);
  ASSERT_TRUE(v.decode_uplink(last, out));
  EXPECT_EQ(out, (Bytes{0x17, 0x03, 0x03, 0x00, 0x01, 0xaa}));
  EXPECT_TRUE(v.uplink_direct());
}

TEST(TestNodeVisionUp, FirstBlockWithoutTheUserIdIsRefused) {
  VisionServer v(kUuid, true);
  Bytes out;
  Bytes other = vision_block(Bytes(16, 0x01), true, kVisionContinue, Bytes{'x'}, 0);
  EXPECT_FALSE(v.decode_uplink(other, out));
  VisionServer w(kUuid, true);
  EXPECT_TRUE(w.decode_uplink(ByteView(kUuid).subspan(0, 8), out));  // a prefix may still match
  EXPECT_FALSE(w.decode_uplink(Bytes(8, 0), out));
}

struct Block {
  std::uint8_t command;
  Bytes content;
  std::size_t padding;
};
// Parses the node's downlink blocks; `uuid` says whether the first carries the user id.
std::vector<Block> parse_blocks(ByteView data, bool uuid, Bytes* rest = nullptr) {
  std::vector<Block> out;
  std::size_t at = 0;
  if (uuid) {
    EXPECT_TRUE(std::equal(kUuid.begin(), kUuid.end(), data.begin()));
    at = 16;
  }
  while (at + 5 <= data.size()) {
    Block b{data[at], {}, get_u16(data, at + 3)};
    std::size_t len = get_u16(data, at + 1);
    b.content.assign(data.begin() + static_cast<long>(at + 5), data.begin() + static_cast<long>(at + 5 + len));
    at += 5 + len + b.padding;
    out.push_back(b);
    if (b.command != kVisionContinue) break;
  }
  if (rest) rest->assign(data.begin() + static_cast<long>(std::min(at, data.size())), data.end());
  return out;
}

TEST(TestNodeVisionDown, InnerTls13LeadsToDirectCopy) {
  VisionServer v(kUuid, true);
  Bytes hello_from_client;
  Bytes inner_client_hello{0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00};
  ASSERT_TRUE(v.decode_uplink(client_block(true, kVisionContinue, inner_client_hello, 0), hello_from_client));

  Bytes sh = inner_server_hello_tls13();
  auto first = parse_blocks(v.encode_downlink(sh), true);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].command, kVisionContinue);
  EXPECT_EQ(first[0].content, sh);
  EXPECT_GE(first[0].padding + sh.size(), 900u);  // long padding for the inner handshake
  EXPECT_LE(first[0].padding + sh.size(), 1399u);

  Bytes app{0x17, 0x03, 0x03, 0x00, 0x02, 0xab, 0xcd};
  auto second = parse_blocks(v.encode_downlink(app), false);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].command, kVisionDirect);
  EXPECT_EQ(second[0].content, app);
  EXPECT_TRUE(v.downlink_direct());
  EXPECT_EQ(v.encode_downlink(Bytes{1, 2, 3}), (Bytes{1, 2, 3}));
}

TEST(TestNodeVisionDown, WithoutDirectCopyTheSwitchIsEndOfPadding) {
  VisionServer v(kUuid, false);
  Bytes ignored;
  ASSERT_TRUE(v.decode_uplink(client_block(true, kVisionContinue, {}, 0), ignored));
  v.encode_downlink(inner_server_hello_tls13());
  auto blocks = parse_blocks(v.encode_downlink(Bytes{0x17, 0x03, 0x03, 0x00, 0x01, 0xee}), false);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].command, kVisionEnd);
  EXPECT_FALSE(v.downlink_direct());
  EXPECT_FALSE(v.downlink_padding());
}

TEST(TestNodeVisionDown, PlainDataEndsPaddingWhenTheFilterGivesUp) {
  VisionServer v(kUuid, true);
  std::vector<std::uint8_t> last_commands;
  bool first = true;
  for (int i = 0; i < 8 && v.downlink_padding(); ++i) {
    auto blocks = parse_blocks(v.encode_downlink(Bytes(100, 'x')), first);
    first = false;
    ASSERT_FALSE(blocks.empty());
    for (auto& b : blocks) EXPECT_LE(b.padding, 255u);  // no inner TLS: short padding
    last_commands.push_back(blocks.back().command);
  }
  EXPECT_FALSE(v.downlink_padding());
  EXPECT_EQ(last_commands.back(), kVisionEnd);
  EXPECT_EQ(last_commands.size(), 7u);  // the filter looks at eight chunks
}

TEST(TestNodeVisionSplit, LongWritesAreCutAtInnerRecords) {
  Bytes data(9000, 0x00);
  data[5000] = 0x17;
  data[5001] = 0x03;
  data[5002] = 0x03;
  auto parts = vision_split(data);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].size(), 5000u);
  EXPECT_EQ(parts[1].size(), 3192u);
  EXPECT_EQ(parts[2].size(), 808u);
  auto halves = vision_split(Bytes(8192, 0));
  ASSERT_EQ(halves.size(), 2u);
  EXPECT_EQ(halves[0].size(), 4096u);
}

}  // namespace
}  // namespace test_node
