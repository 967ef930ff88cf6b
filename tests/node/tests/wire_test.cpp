// The node's parsers and coders on hand-made bytes.

#include <gtest/gtest.h>

#include "hello_builder.h"
#include "test_node/client_hello.h"
#include "test_node/key_schedule.h"
#include "test_node/mux_frames.h"
#include "test_node/records.h"
#include "test_node/vless_request.h"

namespace test_node {
namespace {

Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c != ' ') digits.push_back(c);
  return *from_hex(digits);
}

const Bytes kUuid = hex("00112233445566778899aabbccddeeff");

Bytes vision_tcp_request() {
  Bytes b{0x00};
  put_bytes(b, kUuid);
  put_bytes(b, Bytes{0x12, 0x0a, 0x10});
  put_text(b, "xtls-rprx-vision");
  put_bytes(b, hex("01 01bb 01 0a000001"));
  return b;
}

TEST(TestNodeVless, TcpToIpv4WithVision) {
  Bytes b = vision_tcp_request();
  put_text(b, "payload");
  auto p = parse_vless_request(b);
  ASSERT_TRUE(p.request);
  EXPECT_EQ(p.request->uuid, kUuid);
  EXPECT_EQ(p.request->flow, "xtls-rprx-vision");
  EXPECT_EQ(p.request->command, VlessCommand::Tcp);
  EXPECT_EQ(p.request->target->host(), "10.0.0.1");
  EXPECT_EQ(p.request->target->port, 443);
  EXPECT_EQ(p.request->header_len, b.size() - 7);
}

TEST(TestNodeVless, DomainIpv6AndMuxForms) {
  Bytes domain{0x00};
  put_bytes(domain, kUuid);
  put_bytes(domain, hex("00 01 0050 02 0b"));
  put_text(domain, "example.org");
  auto d = parse_vless_request(domain);
  ASSERT_TRUE(d.request);
  EXPECT_EQ(d.request->target->host(), "example.org");
  EXPECT_EQ(d.request->target->port, 80);
  EXPECT_TRUE(d.request->flow.empty());

  Bytes v6{0x00};
  put_bytes(v6, kUuid);
  put_bytes(v6, hex("00 01 0035 03 20010db8000000000000000000000001"));
  auto six = parse_vless_request(v6);
  ASSERT_TRUE(six.request);
  EXPECT_EQ(six.request->target->host(), "2001:db8::1");

  Bytes mux{0x00};
  put_bytes(mux, kUuid);
  put_bytes(mux, Bytes{0x12, 0x0a, 0x10});
  put_text(mux, "xtls-rprx-vision");
  put_u8(mux, 3);
  auto m = parse_vless_request(mux);
  ASSERT_TRUE(m.request);
  EXPECT_EQ(m.request->command, VlessCommand::Mux);
  EXPECT_FALSE(m.request->target);
  EXPECT_EQ(m.request->header_len, mux.size());
}

TEST(TestNodeVless, EveryPrefixAsksForMore) {
  Bytes b = vision_tcp_request();
  for (std::size_t n = 0; n < b.size(); ++n) {
    auto p = parse_vless_request(ByteView(b).subspan(0, n));
    EXPECT_FALSE(p.request) << n;
    EXPECT_EQ(p.error, VlessError::NeedMore) << n;
  }
}

TEST(TestNodeVless, BadHeadersAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    VlessError error;
  };
  auto with = [](Bytes tail) {
    Bytes b{0x00};
    put_bytes(b, kUuid);
    put_bytes(b, tail);
    return b;
  };
  Bytes v1 = with(hex("00 01 0050 01 7f000001"));
  v1[0] = 1;
  std::vector<Case> cases = {
      {"version 1", v1, VlessError::BadVersion},
      {"command 0", with(hex("00 00 0050 01 7f000001")), VlessError::BadCommand},
      {"command 4", with(hex("00 04")), VlessError::BadCommand},
      {"address type 4", with(hex("00 01 0050 04 7f000001")), VlessError::BadAddress},
      {"empty domain", with(hex("00 01 0050 02 00")), VlessError::BadAddress},
      {"addons overrun", with(hex("03 0a 05 61 01 0050 01 7f000001")), VlessError::BadAddons},
      {"addons wire type 5", with(hex("01 0d 01 0050 01 7f000001")), VlessError::BadAddons},
  };
  for (const auto& c : cases) {
    auto p = parse_vless_request(c.bytes);
    EXPECT_FALSE(p.request) << c.name;
    EXPECT_EQ(p.error, c.error) << c.name;
  }
}

TEST(TestNodeMuxFrames, DecodesTheStandardFrames) {
  MuxDecoder d;
  auto frames = d.feed(hex("000c 0005 01 00 02 0035 01 01020304"
                           "0004 0005 02 01 0003 616263"
                           "0004 0005 03 00"));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].status, MuxStatus::New);
  EXPECT_EQ(frames[0].network, MuxNetwork::Udp);
  EXPECT_EQ(frames[0].target->host(), "1.2.3.4");
  EXPECT_EQ(frames[0].target->port, 53);
  EXPECT_EQ(frames[1].status, MuxStatus::Keep);
  EXPECT_EQ(*frames[1].data, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(frames[2].status, MuxStatus::End);
  EXPECT_EQ(frames[2].id, 5);
  EXPECT_EQ(d.buffered(), 0u);
}

TEST(TestNodeMuxFrames, ByteByByteAndPartialTails) {
  Bytes keep = hex("0004 0005 02 01 0003 616263");
  MuxDecoder d;
  for (std::size_t i = 0; i + 1 < keep.size(); ++i) EXPECT_TRUE(d.feed(ByteView(keep).subspan(i, 1)).empty());
  auto last = d.feed(ByteView(keep).subspan(keep.size() - 1));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(*last[0].data, (Bytes{'a', 'b', 'c'}));

  Bytes two = keep;
  put_bytes(two, ByteView(keep).subspan(0, 3));
  MuxDecoder e;
  EXPECT_EQ(e.feed(two).size(), 1u);
  EXPECT_EQ(e.buffered(), 3u);
}

TEST(TestNodeMuxFrames, ExtraMetadataEmptyDataAndGlobalId) {
  MuxDecoder d;
  auto f = d.feed(hex("0008 0001 02 00 01020304" "0004 0002 02 01 0000"
                      "0014 0003 01 00 02 0035 01 01020304 0102030405060708"));
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].status, MuxStatus::Keep);
  EXPECT_FALSE(f[0].data);
  ASSERT_TRUE(f[1].data);
  EXPECT_TRUE(f[1].data->empty());
  EXPECT_EQ(f[2].target->host(), "1.2.3.4");
  EXPECT_FALSE(d.malformed());
}

TEST(TestNodeMuxFrames, MalformedMetadataPoisonsTheDecoder) {
  for (const char* bad : {"0004 0001 00 00", "0004 0001 09 00", "000c 0001 01 00 03 0035 01 01020304",
                          "0002 0001", "0008 0001 01 00 02 0035 05 01"}) {
    MuxDecoder d;
    Bytes b = hex("0004 0007 03 00");
    put_bytes(b, hex(bad));
    put_bytes(b, hex("0004 0008 03 00"));
    auto frames = d.feed(b);
    ASSERT_EQ(frames.size(), 1u) << bad;
    EXPECT_EQ(frames[0].id, 7) << bad;
    EXPECT_TRUE(d.malformed()) << bad;
    EXPECT_TRUE(d.feed(hex("0004 0009 03 00")).empty()) << bad;
  }
}

TEST(TestNodeMuxFrames, EncodesKeepAndNew) {
  MuxFrame keep;
  keep.id = 5;
  keep.status = MuxStatus::Keep;
  keep.option = 1;
  keep.data = Bytes{'a', 'b', 'c'};
  EXPECT_EQ(encode_mux_frame(keep), hex("0004 0005 02 01 0003 616263"));
  MuxFrame fresh;
  fresh.id = 5;
  fresh.status = MuxStatus::New;
  fresh.network = MuxNetwork::Udp;
  fresh.target = VlessTarget{VlessTarget::Kind::Ipv4, {1, 2, 3, 4}, "", 53};
  EXPECT_EQ(encode_mux_frame(fresh), hex("000c 0005 01 00 02 0035 01 01020304"));
}

TEST(TestNodeHello, ReadsTheFieldsOfAHandMadeHello) {
  testing::HelloFields fields;
  auto pair = x25519_generate();
  fields.x25519_public = pair.public_key;
  fields.session_id = random_bytes(32);
  Bytes msg = testing::build_hello(fields);
  auto p = parse_client_hello_record(testing::wrap_record(msg));
  ASSERT_TRUE(p.hello);
  EXPECT_EQ(p.hello->random, fields.random);
  EXPECT_EQ(p.hello->session_id, fields.session_id);
  EXPECT_EQ(p.hello->session_id_offset, 39u);
  EXPECT_EQ(p.hello->server_name, "www.example.com");
  EXPECT_TRUE(p.hello->offers_tls13);
  EXPECT_EQ(p.hello->cipher_suites, (std::vector<std::uint16_t>{0x1301, 0x1302, 0x1303}));
  ASSERT_TRUE(p.hello->x25519_share);
  EXPECT_TRUE(std::equal(pair.public_key.begin(), pair.public_key.end(), p.hello->x25519_share->begin()));
  EXPECT_EQ(p.hello->message, msg);
}

TEST(TestNodeHello, TruncatedAndForeignInputIsRefused) {
  testing::HelloFields fields;
  fields.x25519_public = x25519_generate().public_key;
  Bytes rec = testing::wrap_record(testing::build_hello(fields));
  for (std::size_t n = 0; n < rec.size(); ++n)
    EXPECT_EQ(parse_client_hello_record(ByteView(rec).subspan(0, n)).error, HelloError::NeedMore) << n;
  // The record claims fewer bytes than the hello needs.
  Bytes short_rec = rec;
  short_rec[4] -= 1;
  short_rec.pop_back();
  EXPECT_EQ(parse_client_hello_record(short_rec).error, HelloError::Malformed);
  Bytes http = {'G', 'E', 'T', ' ', '/', ' '};
  EXPECT_EQ(parse_client_hello_record(http).error, HelloError::NotHandshake);
  Bytes server_hello = rec;
  server_hello[5] = 2;
  EXPECT_EQ(parse_client_hello_record(server_hello).error, HelloError::NotClientHello);
  // A key share list whose length disagrees with its extension.
  Bytes msg = testing::build_hello(fields);
  std::size_t at = 4 + 2 + 32 + 1 + 32;
  at += 2 + get_u16(msg, at);  // cipher suites
  at += 1 + msg[at];           // compression
  at += 2;                     // extensions length
  while (get_u16(msg, at) != 0x0033) at += 4 + get_u16(msg, at + 2);
  msg[at + 5] ^= 0x01;  // the share list's length, low byte
  EXPECT_EQ(parse_client_hello(msg).error, HelloError::Malformed);
}

TEST(TestNodeRecords, SealOpenWithPaddingAndSequence) {
  RecordKeys tx{random_bytes(16), random_bytes(12), 0};
  RecordKeys rx = tx;
  Bytes content = {'h', 'i'};
  auto r1 = seal_record(tx, kApplicationData, content, 5);
  auto r2 = seal_record(tx, kHandshake, content);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(get_u16(*r1, 3), 2u + 1 + 5 + 16);
  RecordView v;
  ASSERT_EQ(front_record(*r2, v), Split::Whole);
  RecordKeys wrong_seq = rx;
  EXPECT_FALSE(open_record(wrong_seq, v.header, v.body));  // record 2 with sequence 0
  ASSERT_EQ(front_record(*r1, v), Split::Whole);
  auto o1 = open_record(rx, v.header, v.body);
  ASSERT_TRUE(o1);
  EXPECT_EQ(o1->type, kApplicationData);
  EXPECT_EQ(o1->content, content);
  ASSERT_EQ(front_record(*r2, v), Split::Whole);
  auto o2 = open_record(rx, v.header, v.body);
  ASSERT_TRUE(o2);
  EXPECT_EQ(o2->type, kHandshake);
  Bytes tampered = *r1;
  tampered.back() ^= 1;
  RecordKeys again{tx.key, tx.iv, 0};
  ASSERT_EQ(front_record(tampered, v), Split::Whole);
  EXPECT_FALSE(open_record(again, v.header, v.body));
}

TEST(TestNodeRecords, NonceXorsTheSequenceIntoTheLastEightBytes) {
  Bytes iv = hex("000102030405060708090a0b");
  EXPECT_EQ(record_nonce(iv, 0), iv);
  EXPECT_EQ(record_nonce(iv, 0x0102), hex("00010203040506070809 0b09"));
  EXPECT_EQ(record_nonce(iv, 0xff00000000000000ull), hex("00010203 fb05060708090a0b"));
}

TEST(TestNodeKeys, ExpandLabelMatchesTheRfcExample) {
  // RFC 8448, simple 1-RTT handshake: the "derived" secret of the early secret.
  Bytes zeros(32, 0);
  Bytes early = hkdf_extract(Hash::Sha256, zeros, zeros);
  EXPECT_EQ(to_hex(early), "33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a");
  Bytes derived = hkdf_expand_label(Hash::Sha256, early, "derived", digest(Hash::Sha256, {}), 32);
  EXPECT_EQ(to_hex(derived), "6f2615a108c702c5678f54fc9dbab69716c076189c48250cebeac3576c3611ba");
}

}  // namespace
}  // namespace test_node
