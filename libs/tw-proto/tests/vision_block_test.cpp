#include <random>
#include <set>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tw_proto/vless/padding_random.h"
#include "tw_proto/vless/vision.h"

namespace tw_proto::vless {
namespace {

using testing::hex;

const std::array<std::uint8_t, 16> kUuid = {0xb8, 0x31, 0x38, 0x1d, 0x63, 0x24, 0x4d, 0x53,
                                            0xad, 0x4f, 0x8c, 0xda, 0x48, 0xb3, 0x08, 0x11};

struct BlockHeader {
  bool has_uuid;
  std::uint8_t command;
  std::size_t content;
  std::size_t padding;
};

// Reads the header of the block at the front of `block` the way a node does.
BlockHeader read_header(ByteView block) {
  const bool has_uuid = block.size() >= 16 && std::equal(kUuid.begin(), kUuid.end(), block.begin());
  const std::size_t at = has_uuid ? 16 : 0;
  return {has_uuid, block[at], get_u16(block, at + 1), get_u16(block, at + 3)};
}

Bytes pattern(std::size_t length, std::uint8_t seed = 1) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

TEST(VisionPadBlock, UserIdOnlyInFrontOfTheFirstBlock) {
  VisionState state(kUuid);
  const Bytes part = pattern(10);
  const Bytes first = vision_pad_block(part, kVisionContinue, false, state);
  const Bytes second = vision_pad_block(part, kVisionEnd, false, state);
  const BlockHeader h1 = read_header(first);
  const BlockHeader h2 = read_header(second);
  EXPECT_TRUE(h1.has_uuid);
  EXPECT_FALSE(h2.has_uuid);
  EXPECT_EQ(h1.command, kVisionContinue);
  EXPECT_EQ(h2.command, kVisionEnd);
  EXPECT_EQ(first.size(), 16 + 5 + 10 + h1.padding);
  EXPECT_EQ(second.size(), 5 + 10 + h2.padding);
  EXPECT_EQ(hex(ByteView(first).subspan(21, 10)), hex(part));
  EXPECT_FALSE(state.uuid_pending);
}

TEST(VisionPadBlock, PaddingLengthsStayInRange) {
  struct Case {
    const char* name;
    std::size_t part;
    bool long_padding;
    std::size_t min, max;
  };
  const Case cases[] = {
      {"inner ClientHello of 517 bytes", 517, true, 383, 882},
      {"padding-only opener", 0, true, 900, 1399},
      {"1,000 bytes of non-TLS data", 1000, true, 0, 255},
      {"short padding", 100, false, 0, 255},
      // 8,171 - 8,000 leaves room for at most 171 bytes of padding.
      {"clamped by the block size", 8000, false, 0, 171},
      {"a full part leaves no room", 8171, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes part = pattern(c.part);
    std::set<std::size_t> seen;
    for (int draw = 0; draw < 4000; ++draw) {
      VisionState state(kUuid);
      state.uuid_pending = false;
      const Bytes block = vision_pad_block(part, kVisionContinue, c.long_padding, state);
      const BlockHeader header = read_header(block);
      ASSERT_EQ(header.content, c.part);
      ASSERT_GE(header.padding, c.min);
      ASSERT_LE(header.padding, c.max);
      ASSERT_EQ(block.size(), 5 + c.part + header.padding);
      seen.insert(header.padding);
    }
    // The draws cover the range rather than sticking to a few values.
    const std::size_t width = c.max - c.min + 1;
    EXPECT_GE(seen.size(), std::min<std::size_t>(width, width * 9 / 10));
    EXPECT_EQ(*seen.begin() <= c.min + width / 50, true);
    EXPECT_EQ(*seen.rbegin() + width / 50 >= c.max, true);
  }
}

TEST(PaddingRandom, DrawsAreUniformEnough) {
  std::array<int, 7> counts{};
  for (int i = 0; i < 70000; ++i) counts[padding_draw(7)]++;
  for (int count : counts) {
    EXPECT_GT(count, 9000);
    EXPECT_LT(count, 11000);
  }
  EXPECT_EQ(padding_draw(0), 0u);
  EXPECT_EQ(padding_draw(1), 0u);
  Bytes a(64), b(64);
  padding_fill(a);
  padding_fill(b);
  EXPECT_NE(a, b);
}

TEST(VisionSplit, Table) {
  struct Case {
    const char* name;
    std::size_t length;
    std::vector<std::size_t> markers;  // offsets of 17 03 03
    std::vector<std::size_t> parts;
  };
  const Case cases[] = {
      {"short input is one part", 8170, {100}, {8170}},
      {"8,171 bytes are cut", 8171, {}, {4085, 4086}},
      {"no record start: halves", 8192, {}, {4096, 4096}},
      {"cut at the last record start", 8192, {30, 5000, 7000}, {7000, 1192}},
      {"a start past 8,171 is not taken", 8192, {3000, 8180}, {3000, 5192}},
      {"a start before 21 is not taken", 8192, {20}, {4096, 4096}},
      {"a start at 21 is taken", 8192, {21}, {21, 8171}},
      {"a start at 8,171 is taken", 8192, {8171}, {8171, 21}},
      {"the last three bytes may start a record", 8174, {8171}, {8171, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(c.length, 0x55);
    for (std::size_t at : c.markers) {
      data[at] = 0x17;
      data[at + 1] = 0x03;
      data[at + 2] = 0x03;
    }
    const std::vector<ByteView> parts = vision_split(data);
    std::vector<std::size_t> sizes;
    for (ByteView part : parts) sizes.push_back(part.size());
    EXPECT_EQ(sizes, c.parts);
    // The parts are consecutive views of the input.
    EXPECT_EQ(parts.front().data(), data.data());
    if (parts.size() == 2) {
      EXPECT_EQ(parts[1].data(), data.data() + parts[0].size());
    }
  }
}

// The blocks of one write, read back with the test's own header reader.
std::vector<BlockHeader> blocks_of(ByteView wire) {
  std::vector<BlockHeader> out;
  std::size_t at = 0;
  while (at < wire.size()) {
    BlockHeader h = read_header(wire.subspan(at));
    out.push_back(h);
    at += (h.has_uuid ? 16 : 0) + 5 + h.content + h.padding;
  }
  EXPECT_EQ(at, wire.size());
  return out;
}

TEST(VisionEncode, NineThousandBytesGoAsTwoChunks) {
  // Non-TLS bytes while the filter still looks: every part is a continue block.
  VisionState state(kUuid);
  const Bytes data = pattern(9000);
  const Bytes wire = vision_encode(data, state);
  const std::vector<BlockHeader> blocks = blocks_of(wire);
  std::vector<std::size_t> contents;
  for (const BlockHeader& b : blocks) {
    contents.push_back(b.content);
    EXPECT_EQ(b.command, kVisionContinue);
  }
  // 8,192 + 808; the 8,192-byte chunk has no record start, so it is halved.
  EXPECT_EQ(contents, (std::vector<std::size_t>{4096, 4096, 808}));
  EXPECT_TRUE(blocks[0].has_uuid);
  EXPECT_FALSE(blocks[1].has_uuid);
  EXPECT_TRUE(state.write_padding);

  VisionState again(kUuid);
  Bytes marked = pattern(9000);
  marked[6000] = 0x17, marked[6001] = 0x03, marked[6002] = 0x03;
  contents.clear();
  for (const BlockHeader& b : blocks_of(vision_encode(marked, again))) contents.push_back(b.content);
  EXPECT_EQ(contents, (std::vector<std::size_t>{6000, 2192, 808}));
}

TEST(VisionEncode, InnerClientHelloGetsLongPadding) {
  VisionState state(kUuid);
  Bytes hello = pattern(517);
  hello[0] = 22, hello[1] = 3, hello[2] = 1, hello[3] = 0x02, hello[4] = 0x00, hello[5] = 1;
  const Bytes wire = vision_encode(hello, state);
  const std::vector<BlockHeader> blocks = blocks_of(wire);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0].has_uuid);
  EXPECT_EQ(blocks[0].command, kVisionContinue);
  EXPECT_EQ(blocks[0].content, 517u);
  EXPECT_GE(blocks[0].padding, 383u);
  EXPECT_LE(blocks[0].padding, 882u);
  EXPECT_TRUE(state.inner_tls);
}

TEST(VisionEncode, PlainDataEndsPaddingOnceTheFilterGaveUp) {
  VisionState state(kUuid);
  state.filter_budget = 1;
  const Bytes data = pattern(1000);
  const std::vector<BlockHeader> blocks = blocks_of(vision_encode(data, state));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].command, kVisionEnd);
  EXPECT_LE(blocks[0].padding, 255u);
  EXPECT_FALSE(state.write_padding);
  // Later writes go out unchanged.
  EXPECT_EQ(vision_encode(data, state), data);
}

// A node-side block, built without the client's coder.
Bytes node_block(bool with_uuid, std::uint8_t command, ByteView content, std::size_t padding) {
  Bytes out;
  if (with_uuid) append(out, kUuid);
  put_u8(out, command);
  put_u16(out, static_cast<unsigned>(content.size()));
  put_u16(out, static_cast<unsigned>(padding));
  append(out, content);
  out.insert(out.end(), padding, 0xEE);
  return out;
}

TEST(VisionUnpad, SameOutputUnderRandomChunkSplits) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 300; ++round) {
    // A run of continue blocks (some empty, some padding-only), an end block, then raw
    // bytes that follow the end of padding.
    Bytes wire;
    Bytes expected;
    const int blocks = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < blocks; ++i) {
      const Bytes content = pattern(rng() % 3 == 0 ? 0 : rng() % 3000, static_cast<std::uint8_t>(round + i));
      const bool last = i + 1 == blocks;
      append(wire, node_block(i == 0, last ? kVisionEnd : kVisionContinue, content, rng() % 1400));
      append(expected, content);
    }
    const Bytes raw = pattern(rng() % 500, 0x77);
    append(wire, raw);
    append(expected, raw);

    VisionState state(kUuid);
    Bytes out;
    std::size_t at = 0;
    while (at < wire.size()) {
      // Mostly small pieces, so headers split everywhere; the first piece is longer than
      // 20 bytes since a shorter one would not be recognised as a block.
      std::size_t piece = at == 0 ? 21 + rng() % 100 : 1 + rng() % (rng() % 4 == 0 ? 4000 : 7);
      piece = std::min(piece, wire.size() - at);
      append(out, vision_decode(ByteView(wire).subspan(at, piece), state));
      at += piece;
    }
    ASSERT_EQ(out.size(), expected.size()) << "round " << round;
    ASSERT_EQ(out, expected) << "round " << round;
    EXPECT_FALSE(state.read_padding);
    EXPECT_FALSE(state.read_direct);
  }
}

TEST(VisionUnpad, HeaderSplitAcrossRecords) {
  // A continue block, then an end block whose header is cut at every position, with the
  // filter's budget spent so that a wrong phase decision would show.
  const Bytes first = pattern(40);
  const Bytes second = pattern(25, 9);
  Bytes wire = node_block(true, kVisionContinue, first, 9);
  const std::size_t second_at = wire.size();
  append(wire, node_block(false, kVisionEnd, second, 30));
  const Bytes raw = {0x17, 0x03, 0x03, 0x00, 0x00};
  append(wire, raw);
  for (std::size_t cut = second_at; cut <= second_at + 5; ++cut) {
    SCOPED_TRACE(cut);
    VisionState state(kUuid);
    state.filter_budget = 0;
    Bytes out = vision_decode(ByteView(wire).first(cut), state);
    EXPECT_EQ(out, first);
    EXPECT_TRUE(state.read_padding);
    append(out, vision_decode(ByteView(wire).subspan(cut), state));
    Bytes expected = first;
    append(expected, second);
    append(expected, raw);
    EXPECT_EQ(out, expected);
    EXPECT_FALSE(state.read_padding);
  }
}

TEST(VisionUnpad, ChunkWithoutUserIdPassesUnchanged) {
  struct Case {
    const char* name;
    Bytes chunk;
  };
  Bytes other_uuid = node_block(false, kVisionContinue, pattern(30), 0);
  Bytes short_with_uuid(kUuid.begin(), kUuid.end());
  short_with_uuid.insert(short_with_uuid.end(), {0, 0, 0, 0});
  const Case cases[] = {
      {"no user id", other_uuid},
      {"twenty bytes starting with the user id", short_with_uuid},
      {"a few bytes", Bytes{1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VisionState state(kUuid);
    EXPECT_EQ(vision_unpad(c.chunk, state), c.chunk);
    EXPECT_EQ(state.header_left, -1);
  }
  VisionState state(kUuid);
  EXPECT_TRUE(vision_unpad({}, state).empty());
}

TEST(VisionDecode, DirectCommandPassesTheRestAndLaterChunksRaw) {
  VisionState state(kUuid);
  const Bytes content = pattern(100);
  Bytes chunk = node_block(true, kVisionDirect, content, 20);
  const Bytes trailing = {0x17, 0x03, 0x03, 0x00, 0x01, 0xAA};
  append(chunk, trailing);
  Bytes expected = content;
  append(expected, trailing);
  EXPECT_EQ(vision_decode(chunk, state), expected);
  EXPECT_TRUE(state.read_direct);
  EXPECT_FALSE(state.read_padding);
  // Raw bytes that happen to start with the user id are not parsed again.
  const Bytes later = node_block(true, kVisionContinue, pattern(30), 0);
  EXPECT_EQ(vision_decode(later, state), later);
}

TEST(VisionRoundTrip, ClientBlocksDecodeToTheInput) {
  std::mt19937 rng(7);
  VisionState writer(kUuid);
  VisionState reader(kUuid);
  Bytes sent, received;
  for (int i = 0; i < 6; ++i) {
    const Bytes data = pattern(1 + rng() % 20000, static_cast<std::uint8_t>(i));
    append(sent, data);
    const Bytes wire = vision_encode(data, writer);
    for (std::size_t at = 0; at < wire.size();) {
      const std::size_t piece = std::min<std::size_t>(at == 0 && i == 0 ? 64 : 1 + rng() % 3000, wire.size() - at);
      append(received, vision_unpad(ByteView(wire).subspan(at, piece), reader));
      at += piece;
    }
  }
  EXPECT_EQ(received, sent);
}

}  // namespace
}  // namespace tw_proto::vless
