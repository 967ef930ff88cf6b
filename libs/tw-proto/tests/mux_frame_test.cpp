#include "tw_proto/mux/frame.h"

#include <gtest/gtest.h>

#include <asio/ip/address.hpp>

namespace tw_proto::mux {
namespace {

Bytes hex(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

Destination dest(const char* ip, std::uint16_t port) {
  return Destination{Address::ip(asio::ip::make_address(ip)), port};
}

FrameMeta udp_new(std::uint16_t id, Destination target) {
  return FrameMeta{id, 1, 0, kNetworkUdp, std::move(target), std::nullopt};
}
FrameMeta keep(std::uint16_t id) { return FrameMeta{id, 2, kOptionData, 0, std::nullopt, std::nullopt}; }
FrameMeta end(std::uint16_t id) { return FrameMeta{id, 3, 0, 0, std::nullopt, std::nullopt}; }

const Bytes kAbc = hex({0x61, 0x62, 0x63});
const Bytes kKeepGolden = hex({0x00, 0x04, 0x00, 0x05, 0x02, 0x01, 0x00, 0x03, 0x61, 0x62, 0x63});

TEST(MuxEncode, Goldens) {
  EXPECT_EQ(encode_frame(udp_new(5, dest("1.2.3.4", 53))),
            hex({0x00, 0x0c, 0x00, 0x05, 0x01, 0x00, 0x02, 0x00, 0x35, 0x01, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(encode_frame(keep(5), ByteView(kAbc)), kKeepGolden);
  EXPECT_EQ(encode_frame(end(5)), hex({0x00, 0x04, 0x00, 0x05, 0x03, 0x00}));
}

TEST(MuxEncode, TargetsAndGlobalIds) {
  // IPv6 and domain targets use the VLESS address forms; a UDP global id follows them.
  FrameMeta v6 = udp_new(7, dest("2001:db8::1", 443));
  v6.global_id = std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8};
  Bytes m = encode_metadata(v6);
  ASSERT_EQ(m.size(), 4u + 1 + 2 + 17 + 8);
  EXPECT_EQ(m[7], 3);
  EXPECT_EQ(Bytes(m.end() - 8, m.end()), hex({1, 2, 3, 4, 5, 6, 7, 8}));

  FrameMeta tcp{9, 1, 0, kNetworkTcp, Destination{Address::domain("v1.mux.cool"), 666}, v6.global_id};
  EXPECT_EQ(encode_metadata(tcp), hex({0x00, 0x09, 0x01, 0x00, 0x01, 0x02, 0x9a, 0x02, 11, 'v', '1', '.', 'm', 'u',
                                       'x', '.', 'c', 'o', 'o', 'l'}))
      << "a TCP New frame never carries the global id";

  // New without network or without target: the 4 bytes alone.
  EXPECT_EQ(encode_metadata(FrameMeta{3, 1, 0, 0, dest("1.2.3.4", 1), std::nullopt}).size(), 4u);
  EXPECT_EQ(encode_metadata(FrameMeta{3, 1, 0, kNetworkUdp, std::nullopt, std::nullopt}).size(), 4u);
}

TEST(MuxEncode, DataNeedsBothTheBitAndBytes) {
  EXPECT_EQ(encode_frame(FrameMeta{5, 2, 0, 0, {}, {}}, ByteView(kAbc)), hex({0x00, 0x04, 0x00, 0x05, 0x02, 0x00}));
  EXPECT_EQ(encode_frame(keep(5)), hex({0x00, 0x04, 0x00, 0x05, 0x02, 0x01}));
  EXPECT_EQ(encode_frame(keep(5), ByteView()), hex({0x00, 0x04, 0x00, 0x05, 0x02, 0x01, 0x00, 0x00}));
}

TEST(MuxDecode, OneBytePerCallYieldsTheFrameOnTheEleventh) {
  FrameBuffer buffer;
  for (std::size_t i = 0; i < kKeepGolden.size(); ++i) {
    auto frames = decode_frames(buffer, ByteView(kKeepGolden).subspan(i, 1));
    if (i < 10) {
      EXPECT_TRUE(frames.empty()) << "call " << i + 1;
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].meta, keep(5));
    EXPECT_EQ(frames[0].data, kAbc);
  }
  EXPECT_EQ(buffer.bytes.size(), 0u);
  EXPECT_EQ(buffer.read_pos, 0u);
}

TEST(MuxDecode, SplitsAndKeepsTheIncompleteRest) {
  FrameBuffer buffer;
  Bytes two = encode_frame(udp_new(5, dest("1.2.3.4", 53)));
  append(two, kKeepGolden);
  auto frames = decode_frames(buffer, two);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].meta, udp_new(5, dest("1.2.3.4", 53)));
  EXPECT_FALSE(frames[0].data);
  EXPECT_EQ(frames[1].data, kAbc);

  Bytes partial = kKeepGolden;
  partial.insert(partial.end(), kKeepGolden.begin(), kKeepGolden.begin() + 3);
  frames = decode_frames(buffer, partial);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(buffer.unread(), 3u);
  frames = decode_frames(buffer, ByteView(kKeepGolden).subspan(3));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, kAbc);
  EXPECT_EQ(buffer.unread(), 0u);
}

TEST(MuxDecode, ZeroDataLengthGivesNoDataAndConsumesTheLength) {
  FrameBuffer buffer;
  Bytes wire = hex({0x00, 0x04, 0x00, 0x05, 0x02, 0x01, 0x00, 0x00});
  append(wire, encode_frame(end(5)));
  auto frames = decode_frames(buffer, wire);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_FALSE(frames[0].data);
  EXPECT_EQ(frames[1].meta, end(5));
}

TEST(MuxDecode, MalformedMetadataEmptiesTheBuffer) {
  struct Case {
    const char* what;
    Bytes bad;
  };
  const Case cases[] = {
      {"status 0", hex({0x00, 0x04, 0x00, 0x05, 0x00, 0x00})},
      {"status 9", hex({0x00, 0x04, 0x00, 0x05, 0x09, 0x00})},
      {"New with network 3", hex({0x00, 0x0c, 0x00, 0x05, 0x01, 0x00, 0x03, 0x00, 0x35, 0x01, 1, 2, 3, 4})},
      {"New shorter than 7", hex({0x00, 0x06, 0x00, 0x05, 0x01, 0x00, 0x02, 0x00})},
      {"New with a cut address", hex({0x00, 0x0a, 0x00, 0x05, 0x01, 0x00, 0x02, 0x00, 0x35, 0x01, 1, 2})},
      {"New with address type 4", hex({0x00, 0x0c, 0x00, 0x05, 0x01, 0x00, 0x02, 0x00, 0x35, 0x04, 1, 2, 3, 4})},
      {"metadata shorter than 4", hex({0x00, 0x03, 0x00, 0x05, 0x02})},
  };
  for (const auto& c : cases) {
    FrameBuffer buffer;
    Bytes wire = encode_frame(end(1));
    append(wire, c.bad);
    append(wire, kKeepGolden);  // complete, but after the bad frame: lost with it
    auto frames = decode_frames(buffer, wire);
    ASSERT_EQ(frames.size(), 1u) << c.what;
    EXPECT_EQ(frames[0].meta, end(1)) << c.what;
    EXPECT_EQ(buffer.bytes.size(), 0u) << c.what;
    EXPECT_EQ(buffer.read_pos, 0u) << c.what;
    // The buffer works again afterwards.
    EXPECT_EQ(decode_frames(buffer, kKeepGolden).size(), 1u) << c.what;
  }
}

TEST(MuxDecode, ExtraMetadataAndGlobalIds) {
  FrameBuffer buffer;
  auto frames = decode_frames(buffer, hex({0x00, 0x08, 0x00, 0x05, 0x02, 0x01, 9, 9, 9, 9, 0x00, 0x01, 0x7a}));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].meta, keep(5));
  EXPECT_EQ(frames[0].data, hex({0x7a}));

  const Bytes base = hex({0x00, 0x05, 0x01, 0x00, 0x02, 0x00, 0x35, 0x01, 1, 2, 3, 4});
  Bytes seven = base;
  append(seven, hex({1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(decode_metadata(seven)->global_id);
  Bytes nine = base;
  append(nine, hex({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  auto meta = decode_metadata(nine);
  ASSERT_TRUE(meta && meta->global_id);
  EXPECT_EQ(*meta->global_id, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  Bytes tcp = nine;
  tcp[4] = kNetworkTcp;
  EXPECT_FALSE(decode_metadata(tcp)->global_id);
}

TEST(MuxDecode, AddressForms) {
  auto v6 = decode_address(hex({3, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff}));
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->first, Address::ip(asio::ip::make_address("2001:db8::1")));
  EXPECT_EQ(v6->second, 17u);

  auto name = decode_address(hex({2, 5, 'a', 0xff, 'b', 0xe2, 0x82}));
  ASSERT_TRUE(name);
  EXPECT_EQ(*name->first.as_domain(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(name->second, 7u);

  EXPECT_FALSE(decode_address({}));
  EXPECT_FALSE(decode_address(hex({2, 3, 'a'})));
  EXPECT_FALSE(decode_address(hex({3, 1, 2})));
  EXPECT_FALSE(decode_address(hex({0, 1, 2, 3, 4})));
}

TEST(MuxDecode, CompactsOnlyPastFourKilobytesConsumed) {
  FrameBuffer buffer;
  Bytes big_frame = encode_frame(keep(1), ByteView(Bytes(1000, 0x55)));
  Bytes wire;
  for (int i = 0; i < 5; ++i) append(wire, big_frame);
  append(wire, hex({0x00}));
  auto frames = decode_frames(buffer, wire);
  EXPECT_EQ(frames.size(), 5u);
  EXPECT_EQ(buffer.read_pos, 0u) << "more than 4,096 consumed bytes move the rest to the front";
  EXPECT_EQ(buffer.bytes, hex({0x00}));

  FrameBuffer small;
  Bytes w = kKeepGolden;
  w.push_back(0x00);
  decode_frames(small, w);
  EXPECT_EQ(small.read_pos, kKeepGolden.size()) << "a few consumed bytes stay in place";
}

}  // namespace
}  // namespace tw_proto::mux
