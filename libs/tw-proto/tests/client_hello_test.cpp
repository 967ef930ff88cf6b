#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "support/test_support.h"
#include "tw_proto/crypto.h"
#include "tw_proto/tls/client_hello.h"

namespace tw_proto::tls {
namespace {

using testing::hex;
using testing::parse_hello;
using testing::ParsedHello;

enum : std::uint16_t {
  SNI = 0x0000, STATUS = 0x0005, GROUPS = 0x000A, ECPF = 0x000B, SIGALGS = 0x000D, ALPN = 0x0010, SCT = 0x0012,
  PAD = 0x0015, EMS = 0x0017, COMPRESS = 0x001B, RSL = 0x001C, DC = 0x0022, TICKET = 0x0023, VERSIONS = 0x002B,
  PSK = 0x002D, KEY_SHARE = 0x0033, ALPS = 0x4469, ECH = 0xFE0D, RENEG = 0xFF01,
  G1 = 1, G2 = 2,  // placeholders for the first and last GREASE extension
};

ClientRandom counting_random(std::uint8_t first = 0) {
  ClientRandom r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(first + i);
  return r;
}

// Client random whose bytes 24..31 are zero: the Chrome shuffle order is then fixed.
ClientRandom zero_tail_random() {
  ClientRandom r = counting_random(0x40);
  std::fill(r.begin() + 24, r.end(), 0);
  return r;
}

const crypto::Key32 kPublicKey = [] {
  crypto::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA0 + i);
  return k;
}();
const Bytes kZeroSessionId(32, 0);
// The client random of the hellos below; what varies comes from the seed alone.
const ClientRandom kRandom = [] {
  ClientRandom r{};
  r.fill(0xEE);
  return r;
}();

// The tables give seeds as client randoms were given before: byte k of the seed plays the
// part of byte k of the random.
HelloSeed seed_of(const ClientRandom& bytes) { return HelloSeed{bytes}; }

Bytes build(Fingerprint f, const ClientRandom& seed, std::string_view sni = "www.example.com") {
  return build_client_hello(f, kRandom, seed_of(seed), kZeroSessionId, sni, kPublicKey);
}

std::vector<std::uint16_t> with_grease(std::vector<std::uint16_t> order, const GreaseSet& g) {
  for (auto& t : order) {
    if (t == G1) t = g.first_extension;
    if (t == G2) t = g.last_extension;
  }
  return order;
}

struct ProfileGolden {
  Fingerprint profile;
  ClientRandom seed;
  std::vector<std::uint16_t> suites;  // 0 = the GREASE suite
  std::vector<std::uint16_t> order;   // G1/G2 = the GREASE extensions
  std::vector<std::pair<std::uint16_t, std::size_t>> key_shares;  // group (0 = GREASE), key length
};

std::vector<ProfileGolden> goldens() {
  const std::vector<std::uint16_t> chrome_suites = {0,      0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F, 0xC02C, 0xC030,
                                                    0xCCA9, 0xCCA8, 0xC013, 0xC014, 0x009C, 0x009D, 0x002F, 0x0035};
  const std::vector<std::uint16_t> safari_suites = {0,      0x1301, 0x1302, 0x1303, 0xC02C, 0xC02B, 0xCCA9,
                                                    0xC030, 0xC02F, 0xCCA8, 0xC00A, 0xC009, 0xC014, 0xC013,
                                                    0x009D, 0x009C, 0x0035, 0x002F, 0xC008, 0xC012, 0x000A};
  const std::vector<std::uint16_t> ios_suites = {0,      0x1301, 0x1302, 0x1303, 0xC02C, 0xC02B, 0xCCA9,
                                                 0xC030, 0xC02F, 0xCCA8, 0xC024, 0xC023, 0xC00A, 0xC009,
                                                 0xC028, 0xC027, 0xC014, 0xC013, 0x009D, 0x009C, 0x003D,
                                                 0x003C, 0x0035, 0x002F, 0xC008, 0xC012, 0x000A};
  const std::vector<std::uint16_t> firefox_suites = {0x1301, 0x1303, 0x1302, 0xC02B, 0xC02F, 0xCCA9,
                                                     0xCCA8, 0xC02C, 0xC030, 0xC00A, 0xC009, 0xC013,
                                                     0xC014, 0x009C, 0x009D, 0x002F, 0x0035};
  const std::vector<std::pair<std::uint16_t, std::size_t>> grease_shares = {{0, 1}, {0x001D, 32}};
  return {
      {Fingerprint::Chrome120, zero_tail_random(), chrome_suites,
       {G1, GROUPS, STATUS, VERSIONS, KEY_SHARE, ALPN, EMS, SIGALGS, SNI, RENEG, ECPF, ALPS, TICKET, PSK, COMPRESS,
        SCT, ECH, G2, PAD},
       grease_shares},
      {Fingerprint::Edge106, counting_random(), chrome_suites,
       {G1, SNI, EMS, RENEG, GROUPS, ECPF, TICKET, ALPN, STATUS, SIGALGS, SCT, KEY_SHARE, PSK, VERSIONS, COMPRESS, ALPS,
        G2, PAD},
       grease_shares},
      {Fingerprint::Safari16, counting_random(), safari_suites,
       {G1, SNI, EMS, RENEG, GROUPS, ECPF, ALPN, STATUS, SIGALGS, SCT, KEY_SHARE, PSK, VERSIONS, COMPRESS, G2, PAD},
       grease_shares},
      {Fingerprint::Ios14, counting_random(), ios_suites,
       {G1, SNI, EMS, RENEG, GROUPS, ECPF, ALPN, STATUS, SIGALGS, SCT, KEY_SHARE, PSK, VERSIONS, G2, PAD},
       grease_shares},
      {Fingerprint::Firefox120, counting_random(), firefox_suites,
       {SNI, EMS, RENEG, GROUPS, ECPF, TICKET, ALPN, STATUS, DC, KEY_SHARE, VERSIONS, SIGALGS, PSK, RSL, ECH},
       {{0x001D, 32}, {0x0017, 65}}},
  };
}

std::vector<std::pair<std::uint16_t, std::size_t>> key_share_entries(ByteView body, std::uint16_t grease_group) {
  std::vector<std::pair<std::uint16_t, std::size_t>> out;
  const std::size_t total = get_u16(body, 0);
  EXPECT_EQ(total + 2, body.size());
  for (std::size_t at = 2; at + 4 <= body.size();) {
    const auto group = static_cast<std::uint16_t>(get_u16(body, at));
    const std::size_t len = get_u16(body, at + 2);
    out.push_back({group == grease_group ? 0 : group, len});
    at += 4 + len;
  }
  return out;
}

TEST(ClientHello, ProfilesByteLayout) {
  for (const auto& g : goldens()) {
    SCOPED_TRACE(static_cast<int>(g.profile.value));
    const Bytes message = build(g.profile, g.seed);
    const ParsedHello hello = parse_hello(message);
    const GreaseSet grease = client_hello::grease_set(seed_of(g.seed));
    EXPECT_EQ(hello.random, Bytes(kRandom.begin(), kRandom.end()));
    EXPECT_EQ(hello.session_id, kZeroSessionId);
    std::vector<std::uint16_t> suites = g.suites;
    if (suites.front() == 0) suites.front() = grease.cipher;
    EXPECT_EQ(hello.suites, suites);
    EXPECT_EQ(hello.extension_types(), with_grease(g.order, grease));
    EXPECT_EQ(key_share_entries(hello.find(KEY_SHARE)->body, grease.group), g.key_shares);
    // The same inputs give the same bytes.
    EXPECT_EQ(build(g.profile, g.seed), message);
    // As BoringSSL sends them: the first GREASE extension is empty, the last one carries
    // the single byte 0x00; padding (when present) makes the message 512 bytes.
    if (g.profile != Fingerprint::Firefox120) {
      EXPECT_TRUE(hello.find(grease.first_extension)->body.empty());
      EXPECT_EQ(hello.find(grease.last_extension)->body, Bytes{0x00});
    }
    if (hello.find(PAD)) {
      EXPECT_EQ(message.size(), 512u);
      EXPECT_EQ(hello.find(PAD)->body, Bytes(hello.find(PAD)->body.size(), 0));
    }
  }
}

TEST(ClientHello, ExtensionBodies) {
  const ClientRandom r = counting_random();
  const GreaseSet g = client_hello::grease_set(seed_of(r));
  const ParsedHello chrome = parse_hello(build(Fingerprint::Edge106, r, "a.b"));
  const std::map<std::uint16_t, std::string> expected = {
      {SNI, "0006000003612e62"},
      {EMS, ""},
      {RENEG, "00"},
      {GROUPS, fmt::format("0008{:04x}001d00170018", g.group)},
      {ECPF, "0100"},
      {TICKET, ""},
      {ALPN, "000c02683208687474702f312e31"},
      {STATUS, "0100000000"},
      {SIGALGS, "001004030804040105030805050108060601"},
      {SCT, ""},
      {KEY_SHARE, fmt::format("0029{:04x}000100001d0020{}", g.group, hex(kPublicKey))},
      {PSK, "0101"},
      {VERSIONS, fmt::format("06{:04x}03040303", g.version)},
      {COMPRESS, "020002"},
      {ALPS, "0003026832"},
  };
  for (const auto& [type, body] : expected) {
    SCOPED_TRACE(type);
    ASSERT_NE(chrome.find(type), nullptr);
    EXPECT_EQ(hex(chrome.find(type)->body), body);
  }

  const ParsedHello safari = parse_hello(build(Fingerprint::Safari16, r));
  EXPECT_EQ(hex(safari.find(SIGALGS)->body), "0016040308040401050302030805080505010806060102" "01");
  EXPECT_EQ(hex(safari.find(GROUPS)->body), fmt::format("000a{:04x}001d001700180019", g.group));
  EXPECT_EQ(hex(safari.find(VERSIONS)->body), fmt::format("0a{:04x}0304030303020301", g.version));
  EXPECT_EQ(hex(safari.find(COMPRESS)->body), "020001");

  const ParsedHello firefox = parse_hello(build(Fingerprint::Firefox120, r));
  EXPECT_EQ(hex(firefox.find(GROUPS)->body), "000c001d00170018001901000101");
  EXPECT_EQ(hex(firefox.find(SIGALGS)->body), "0016040305030603080408050806040105010601020302" "01");
  EXPECT_EQ(hex(firefox.find(DC)->body), "0008040305030603" "0203");
  EXPECT_EQ(hex(firefox.find(RSL)->body), "4001");
  EXPECT_EQ(hex(firefox.find(VERSIONS)->body), "0403040303");
  const auto p256 = crypto::p256_share(r);
  EXPECT_EQ(hex(firefox.find(KEY_SHARE)->body),
            "0069001d0020" + hex(kPublicKey) + "00170041" + hex(p256));
  EXPECT_EQ(p256[0], 0x04);
}

TEST(ClientHello, AlpnListGiven) {
  const ParsedHello hello =
      parse_hello(build_client_hello(Fingerprint::Edge106, kRandom, seed_of(counting_random()), kZeroSessionId, "x",
                                     kPublicKey, std::vector<std::string>{"h2"}));
  EXPECT_EQ(hex(hello.find(ALPN)->body), "0003026832");
}

TEST(ClientHello, FirefoxHasNoGreaseAndNoPadding) {
  for (std::size_t sni_len : {0u, 100u, 200u, 300u}) {
    const ParsedHello hello = parse_hello(build(Fingerprint::Firefox120, counting_random(), std::string(sni_len, 'f')));
    for (auto s : hello.suites) EXPECT_FALSE(is_grease(s));
    for (const auto& e : hello.extensions) {
      EXPECT_FALSE(is_grease(e.type));
      EXPECT_NE(e.type, PAD);
    }
  }
}

TEST(ClientHello, RandomResolvesFromSeedByteZero) {
  const std::pair<std::uint8_t, Fingerprint> cases[] = {
      {7, Fingerprint::Safari16}, {0, Fingerprint::Chrome120}, {5, Fingerprint::Chrome120},
      {250, Fingerprint::Chrome120}, {4, Fingerprint::Edge106}, {1, Fingerprint::Firefox120},
      {3, Fingerprint::Ios14},
  };
  for (const auto& [byte, profile] : cases) {
    ClientRandom r = counting_random();
    r[0] = byte;
    EXPECT_EQ(client_hello::resolve(Fingerprint::Random, seed_of(r)), profile) << int(byte);
    EXPECT_EQ(build(Fingerprint::Random, r), build(profile, r)) << int(byte);
  }
}

TEST(ClientHello, GreaseSelection) {
  ClientRandom r{};
  r[24] = 0x12;  // cipher: index 2
  r[25] = 0x0F;  // first extension: index 15 (0xFAFA)
  r[26] = 0x31;  // group: index 1
  r[27] = 0xFF;  // unused
  r[28] = 0x04;  // version: index 4
  r[29] = 0x1F;  // last extension: index 15 too, so the next one, wrapping to 0x0A0A
  const GreaseSet g = client_hello::grease_set(seed_of(r));
  EXPECT_EQ(g.cipher, 0x2A2A);
  EXPECT_EQ(g.first_extension, 0xFAFA);
  EXPECT_EQ(g.group, 0x1A1A);
  EXPECT_EQ(g.version, 0x4A4A);
  EXPECT_EQ(g.last_extension, 0x0A0A);
  r[29] = 0x05;
  EXPECT_EQ(client_hello::grease_set(seed_of(r)).last_extension, 0x5A5A);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_TRUE(is_grease(GREASE_VALUES[i]));
  EXPECT_FALSE(is_grease(0x0A0B));
}

TEST(ClientHello, ChromeShuffleKeepsGreaseAtTheEnds) {
  for (int seed = 0; seed < 64; ++seed) {
    ClientRandom r = counting_random(static_cast<std::uint8_t>(seed * 7));
    const ParsedHello hello = parse_hello(build(Fingerprint::Chrome120, r));
    auto types = hello.extension_types();
    if (types.back() == PAD) types.pop_back();
    ASSERT_EQ(types.size(), 18u);
    EXPECT_TRUE(is_grease(types.front()));
    EXPECT_TRUE(is_grease(types.back()));
    std::vector<std::uint16_t> middle(types.begin() + 1, types.end() - 1);
    std::sort(middle.begin(), middle.end());
    EXPECT_EQ(middle, (std::vector<std::uint16_t>{SNI, STATUS, GROUPS, ECPF, SIGALGS, ALPN, SCT, EMS, COMPRESS,
                                                  TICKET, VERSIONS, PSK, KEY_SHARE, ALPS, ECH, RENEG}));
  }
}

TEST(ClientHello, EchGreaseBody) {
  ClientRandom r = counting_random();
  for (std::uint8_t b30 : {0, 1, 2, 3}) {
    r[30] = b30;
    const Bytes chrome = client_hello::ech_grease_extension(Fingerprint::Chrome120, seed_of(r));
    const std::size_t payload = std::array<std::size_t, 4>{144, 176, 208, 240}[b30];
    ASSERT_EQ(chrome.size(), 1 + 2 + 2 + 1 + 2 + 32 + 2 + payload);
    EXPECT_EQ(hex(ByteView(chrome).first(5)), "0000010001");
    EXPECT_EQ(chrome[5], client_hello::derive_bytes(r, "ech-config", 1)[0]);
    EXPECT_EQ(hex(ByteView(chrome).subspan(6, 2)), "0020");
    EXPECT_EQ(hex(ByteView(chrome).subspan(8, 32)), hex(client_hello::derive_bytes(r, "ech-enc", 32)));
    EXPECT_EQ(get_u16(chrome, 40), payload);
    EXPECT_EQ(hex(ByteView(chrome).subspan(42)), hex(client_hello::derive_bytes(r, "ech-payload", payload)));

    const Bytes firefox = client_hello::ech_grease_extension(Fingerprint::Firefox120, seed_of(r));
    EXPECT_EQ(get_u16(firefox, 3), (b30 & 1) ? 0x0003u : 0x0001u);
    EXPECT_EQ(get_u16(firefox, 40), 239u);
  }
}

TEST(ClientHello, DeriveBytesIsConcatenatedCounterHashes) {
  const Bytes seed = {1, 2, 3};
  EXPECT_TRUE(client_hello::derive_bytes(seed, "x", 0).empty());
  Bytes block0 = seed, block1 = seed;
  block0.push_back('x');
  block0.push_back(0);
  block1.push_back('x');
  block1.push_back(1);
  Bytes expected = crypto::hash(crypto::HashKind::Sha256, block0);
  append(expected, crypto::hash(crypto::HashKind::Sha256, block1));
  expected.resize(40);
  EXPECT_EQ(client_hello::derive_bytes(seed, "x", 40), expected);
}

TEST(ClientHello, PaddingBoundaries) {
  const ClientRandom r = counting_random();
  const auto suites = client_hello::cipher_suites(Fingerprint::Edge106, client_hello::grease_set(seed_of(r)));
  // A hello of exactly `before` bytes: one filler extension of the right size.
  auto hello_of = [&](std::size_t before, bool pad) {
    const std::size_t empty = client_hello::assemble(r, kZeroSessionId, suites, {}, false).size();
    std::vector<client_hello::Extension> exts = {{0x7777, Bytes(before - empty - 4, 0x55)}};
    return client_hello::assemble(r, kZeroSessionId, suites, exts, pad);
  };
  struct Case {
    std::size_t before;
    std::optional<std::size_t> padding;
    std::size_t after;
  };
  // From 508 to 511 bytes BoringSSL still pads, with a one-byte body.
  const Case cases[] = {
      {255, std::nullopt, 255}, {256, 252, 512}, {300, 208, 512},          {507, 1, 512},          {508, 1, 513},
      {509, 1, 514},            {511, 1, 516},   {512, std::nullopt, 512}, {600, std::nullopt, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    ASSERT_EQ(hello_of(c.before, false).size(), c.before);
    const Bytes message = hello_of(c.before, true);
    const ParsedHello hello = parse_hello(message);
    EXPECT_EQ(message.size(), c.after);
    const auto* pad = hello.find(PAD);
    ASSERT_EQ(pad != nullptr, c.padding.has_value());
    if (pad) {
      EXPECT_EQ(pad->body, Bytes(*c.padding, 0));
      EXPECT_EQ(hello.extensions.back().type, PAD);
    }
  }
  // Whole hellos: server names that push Edge past 508 bytes get no padding, Firefox never.
  EXPECT_EQ(build(Fingerprint::Edge106, r, "").size(), 512u);
  EXPECT_GT(build(Fingerprint::Edge106, r, std::string(250, 'e')).size(), 512u);
  EXPECT_FALSE(parse_hello(build(Fingerprint::Edge106, r, std::string(250, 'e'))).find(PAD));
}

// Whole hellos across the padding boundaries, through the length of the server name
// alone. Unpadded with an empty name (this seed gives Chrome the 144-byte ECH payload):
// Chrome 483, Edge 293, Safari 302, iOS 307 and Firefox 643 bytes.
TEST(ClientHello, PaddingAcrossServerNameLengths) {
  ClientRandom seed = counting_random();
  seed[30] = 0x1C;
  struct Case {
    Fingerprint profile;
    std::size_t sni_length;
    std::optional<std::size_t> padding;  // body length; nullopt: no padding extension
    std::size_t total;
  };
  const Case cases[] = {
      {Fingerprint::Chrome120, 0, 25, 512},     {Fingerprint::Chrome120, 23, 2, 512},
      {Fingerprint::Chrome120, 24, 1, 512},     {Fingerprint::Chrome120, 25, 1, 513},
      {Fingerprint::Chrome120, 28, 1, 516},     {Fingerprint::Chrome120, 29, std::nullopt, 512},
      {Fingerprint::Chrome120, 100, std::nullopt, 583},
      {Fingerprint::Edge106, 0, 215, 512},      {Fingerprint::Edge106, 214, 1, 512},
      {Fingerprint::Edge106, 215, 1, 513},      {Fingerprint::Edge106, 218, 1, 516},
      {Fingerprint::Edge106, 219, std::nullopt, 512},
      {Fingerprint::Safari16, 0, 206, 512},     {Fingerprint::Safari16, 205, 1, 512},
      {Fingerprint::Safari16, 206, 1, 513},     {Fingerprint::Safari16, 209, 1, 516},
      {Fingerprint::Safari16, 210, std::nullopt, 512},
      {Fingerprint::Ios14, 0, 201, 512},        {Fingerprint::Ios14, 200, 1, 512},
      {Fingerprint::Ios14, 201, 1, 513},        {Fingerprint::Ios14, 204, 1, 516},
      {Fingerprint::Ios14, 205, std::nullopt, 512},
      {Fingerprint::Firefox120, 0, std::nullopt, 643}, {Fingerprint::Firefox120, 200, std::nullopt, 843},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "profile " << int(c.profile.value) << " server name " << c.sni_length);
    const Bytes message = build(c.profile, seed, std::string(c.sni_length, 'n'));
    EXPECT_EQ(message.size(), c.total);
    const ParsedHello hello = parse_hello(message);
    const auto* pad = hello.find(PAD);
    ASSERT_EQ(pad != nullptr, c.padding.has_value());
    if (pad) {
      EXPECT_EQ(pad->body, Bytes(*c.padding, 0));
      EXPECT_EQ(hello.extensions.back().type, PAD);
    }
  }
}

TEST(ClientHello, EmptyServerNameIsSentWithLengthZero) {
  const ParsedHello hello = parse_hello(build(Fingerprint::Safari16, counting_random(), ""));
  EXPECT_EQ(hex(hello.find(SNI)->body), "0003000000");
}

TEST(ClientHello, HandshakeRecord) {
  const Bytes message = build(Fingerprint::Chrome120, counting_random());
  const Bytes record = wrap_handshake_record(message);
  EXPECT_EQ(hex(ByteView(record).first(5)), fmt::format("160301{:04x}", message.size()));
  EXPECT_TRUE(std::equal(message.begin(), message.end(), record.begin() + 5));
}

TEST(Fingerprint, FromName) {
  const std::pair<const char*, Fingerprint> cases[] = {
      {"", Fingerprint::Chrome120},          {"chrome_120", Fingerprint::Chrome120},
      {"firefox_120", Fingerprint::Firefox120}, {"safari_16", Fingerprint::Safari16},
      {"ios_14", Fingerprint::Ios14},        {"edge_106", Fingerprint::Edge106},
      {"random", Fingerprint::Random},       {"Firefox", Fingerprint::Firefox120},
      {"FIREFOX_120", Fingerprint::Chrome120}, {"RaNdOm", Fingerprint::Random},
      {"SAFARI", Fingerprint::Safari16},     {"iOS", Fingerprint::Ios14},
      {"Edge", Fingerprint::Edge106},        {"opera", Fingerprint::Chrome120},
      {" chrome", Fingerprint::Chrome120},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(Fingerprint::from_name(name), expected) << name;
}

// libssl as an independent parser: a TLS 1.3 server reads each profile's ClientHello
// and reports, from its own parsing, the extension order, the suites and the key shares.
struct LibsslView {
  std::vector<std::uint16_t> extension_types;
  std::vector<std::uint16_t> suites;
  Bytes key_share;
  bool called = false;
};

int inspect_hello(SSL* ssl, int* alert, void* arg) {
  auto* view = static_cast<LibsslView*>(arg);
  view->called = true;
  int* types = nullptr;
  std::size_t count = 0;
  if (SSL_client_hello_get1_extensions_present(ssl, &types, &count) == 1) {
    for (std::size_t i = 0; i < count; ++i) view->extension_types.push_back(static_cast<std::uint16_t>(types[i]));
    OPENSSL_free(types);
  }
  const unsigned char* ciphers = nullptr;
  const std::size_t cipher_len = SSL_client_hello_get0_ciphers(ssl, &ciphers);
  for (std::size_t i = 0; i + 1 < cipher_len; i += 2)
    view->suites.push_back(static_cast<std::uint16_t>(ciphers[i] << 8 | ciphers[i + 1]));
  const unsigned char* share = nullptr;
  std::size_t share_len = 0;
  if (SSL_client_hello_get0_ext(ssl, 0x0033, &share, &share_len) == 1) view->key_share.assign(share, share + share_len);
  *alert = SSL_AD_HANDSHAKE_FAILURE;
  return SSL_CLIENT_HELLO_ERROR;  // seen enough; stop the handshake here
}

LibsslView parse_with_libssl(ByteView record) {
  LibsslView view;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_client_hello_cb(ctx, inspect_hello, &view);
  // Types libssl does not handle itself are registered so that it records them too.
  std::vector<unsigned> extra = {0x0015, 0x001B, 0x001C, 0x0022, 0x4469, 0xFE0D};
  extra.insert(extra.end(), GREASE_VALUES.begin(), GREASE_VALUES.end());
  for (unsigned type : extra) {
    if (!SSL_extension_supported(type)) {
      EXPECT_EQ(SSL_CTX_add_custom_ext(ctx, type, SSL_EXT_CLIENT_HELLO, nullptr, nullptr, nullptr, nullptr, nullptr), 1)
          << type;
    }
  }
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  BIO_write(in, record.data(), static_cast<int>(record.size()));
  SSL_set_bio(ssl, in, out);
  EXPECT_LE(SSL_accept(ssl), 0);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return view;
}

TEST(ClientHello, LibsslParsesEveryProfile) {
  for (const auto& g : goldens()) {
    SCOPED_TRACE(static_cast<int>(g.profile.value));
    const GreaseSet grease = client_hello::grease_set(seed_of(g.seed));
    const LibsslView view = parse_with_libssl(wrap_handshake_record(build(g.profile, g.seed)));
    ASSERT_TRUE(view.called);
    EXPECT_EQ(view.extension_types, with_grease(g.order, grease));
    std::vector<std::uint16_t> suites = g.suites;
    if (suites.front() == 0) suites.front() = grease.cipher;
    EXPECT_EQ(view.suites, suites);
    ASSERT_FALSE(view.key_share.empty());
    EXPECT_EQ(key_share_entries(view.key_share, grease.group), g.key_shares);
  }
}

}  // namespace
}  // namespace tw_proto::tls
