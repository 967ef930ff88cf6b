#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

#include "support/test_support.h"
#include "tw_proto/reality.h"
#include "tw_proto/reality/handshake.h"

namespace tw_proto::reality {
namespace {

using testing::hex;
using testing::parse_hello;

crypto::Key32 filled(std::uint8_t first) {
  crypto::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + 3 * i);
  return k;
}

tls::ClientRandom random_of(std::uint8_t first) {
  tls::ClientRandom r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(first + i);
  return r;
}

const crypto::Key32 kServerSecret = filled(0x21);
const crypto::Key32 kClientSecret = filled(0x77);
const tls::HelloSeed kSeed{filled(0x05)};

RealityParams params(Bytes short_id = {0xab, 0xcd, 0xef}, tls::Fingerprint f = tls::Fingerprint::Chrome120) {
  return {"www.example.com", std::move(short_id), crypto::x25519_public(kServerSecret), f};
}

TEST(SessionIdPlaintext, Layout) {
  struct Case {
    Bytes short_id;
    std::uint32_t time;
    const char* hex;
  };
  const Case cases[] = {
      {{}, 0x65000000, "1a011200650000000000000000000000"},
      {{0xab, 0xcd, 0xef}, 0x65000000, "1a01120065000000abcdef0000000000"},
      {{1, 2, 3, 4, 5, 6, 7, 8}, 0x01020304, "1a011200010203040102030405060708"},
      {{}, 0, "1a011200000000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(session_id_plaintext(c.short_id, c.time)), c.hex);
}

TEST(UnixTime, ClockBefore1970GivesZero) {
  using namespace std::chrono;
  EXPECT_EQ(unix_time_of(system_clock::time_point{} - seconds(5)), 0u);
  EXPECT_EQ(unix_time_of(system_clock::time_point{} + seconds(0x65000000)), 0x65000000u);
  EXPECT_EQ(unix_time_of(system_clock::time_point{} + milliseconds(1999)), 1u);
  const std::uint32_t now = unix_time();
  EXPECT_GT(now, 0x65000000u);  // after 2023
}

// The node's side: recover the auth key from the hello's key share and our private key,
// then open the session id with the clear hello as associated data.
struct NodeView {
  std::array<std::uint8_t, 32> auth_key;
  Bytes clear_hello;
  Bytes sealed_session_id;
};

NodeView as_the_node_sees_it(const Bytes& record) {
  const Bytes message(record.begin() + 5, record.end());
  const auto hello = parse_hello(message);
  const auto* share = hello.find(0x0033);
  crypto::Key32 client_public{};
  const ByteView body = share->body;
  for (std::size_t at = 2; at + 4 <= body.size();) {
    const unsigned group = get_u16(body, at), len = get_u16(body, at + 2);
    if (group == 0x001D) std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at + 4), 32, client_public.begin());
    at += 4 + len;
  }
  const auto shared = *crypto::x25519_shared(kServerSecret, client_public);
  const Bytes prk = crypto::hkdf_extract(crypto::HashKind::Sha256, ByteView(hello.random).first(20), shared);
  const Bytes key = crypto::hkdf_expand(crypto::HashKind::Sha256, prk, as_bytes("REALITY"), 32);
  NodeView view;
  std::copy(key.begin(), key.end(), view.auth_key.begin());
  view.clear_hello = message;
  // Session id starts after type(1) length(3) version(2) random(32) length(1).
  std::fill_n(view.clear_hello.begin() + 39, 32, 0);
  view.sealed_session_id = hello.session_id;
  return view;
}

TEST(SealClientHello, NodeOpensTheSessionId) {
  for (auto f : {tls::Fingerprint::Chrome120, tls::Fingerprint::Firefox120, tls::Fingerprint::Safari16,
                 tls::Fingerprint::Ios14, tls::Fingerprint::Edge106}) {
    SCOPED_TRACE(static_cast<int>(f));
    const auto r = random_of(0x10);
    const auto sealed = seal_client_hello(params({0xab, 0xcd, 0xef}, f), r, kSeed, kClientSecret, 0x65000000);
    ASSERT_TRUE(sealed);
    const NodeView node = as_the_node_sees_it(sealed->record);
    EXPECT_EQ(node.auth_key, sealed->auth_key);
    ASSERT_EQ(node.sealed_session_id.size(), 32u);

    const auto aead = *crypto::Aead::create(node.auth_key);
    crypto::Nonce nonce;
    std::copy(r.begin() + 20, r.end(), nonce.begin());
    const auto opened = aead.open(nonce, node.clear_hello, node.sealed_session_id);
    ASSERT_TRUE(opened);
    EXPECT_EQ(hex(*opened), "1a01120065000000abcdef0000000000");

    Bytes other_aad = node.clear_hello;
    other_aad.back() ^= 1;
    EXPECT_FALSE(aead.open(nonce, other_aad, node.sealed_session_id));
  }
}

// Both builds take the connection's seed, so every profile (Random included, whose
// profile comes from the seed too) gives two hellos alike but for the session id.
TEST(SealClientHello, SealedDiffersFromClearOnlyInTheSessionId) {
  for (auto f : {tls::Fingerprint::Chrome120, tls::Fingerprint::Firefox120, tls::Fingerprint::Safari16,
                 tls::Fingerprint::Ios14, tls::Fingerprint::Edge106, tls::Fingerprint::Random}) {
    SCOPED_TRACE(static_cast<int>(f));
    const auto r = random_of(0x90);
    const auto p = params({0xab, 0xcd, 0xef}, f);
    const tls::HelloSeed seed = tls::HelloSeed::draw();
    const auto sealed = *seal_client_hello(p, r, seed, kClientSecret, 0x65000000);
    const Bytes clear =
        tls::build_client_hello(p.fingerprint, r, seed, Bytes(32, 0), p.sni, crypto::x25519_public(kClientSecret));
    const Bytes& record = sealed.record;
    EXPECT_EQ(hex(ByteView(record).first(5)), fmt::format("160301{:04x}", clear.size()));
    ASSERT_EQ(record.size(), clear.size() + 5);
    EXPECT_EQ(record[5 + 38], 32);
    EXPECT_EQ(clear[38], 32);
    for (std::size_t i = 0; i < clear.size(); ++i) {
      const bool in_session_id = i >= 39 && i < 71;
      if (!in_session_id) {
        ASSERT_EQ(record[5 + i], clear[i]) << i;
      }
    }
    EXPECT_NE(Bytes(record.begin() + 44, record.begin() + 76), Bytes(32, 0));
  }
}

// The fields that vary between hellos of one profile must not be what the client random
// (sent in the clear) would give: an observer could recompute them from one hello, and
// the Firefox P-256 private key would be public. With the per-connection secrets of the
// handshake, each of those fields is the seed's and none is the random's. (The GREASE
// values are compared as one set: a single value matches by chance one time in 16.)
TEST(SealClientHello, VaryingFieldsComeFromTheSecretSeedNotTheClientRandom) {
  const tls::Fingerprint profiles[] = {tls::Fingerprint::Chrome120, tls::Fingerprint::Firefox120,
                                       tls::Fingerprint::Safari16, tls::Fingerprint::Ios14, tls::Fingerprint::Edge106};
  struct Fields {
    std::vector<std::uint16_t> grease;  // suite, first extension, group, version, last extension
    std::vector<std::uint16_t> order;   // extension types as sent
    Bytes ech;
    Bytes key_share;
  };
  auto fields_of = [](ByteView message) {
    const auto hello = parse_hello(message);
    Fields f;
    f.order = hello.extension_types();
    std::vector<std::uint16_t> grease_ext;
    for (auto t : f.order)
      if (tls::is_grease(t)) grease_ext.push_back(t);
    if (grease_ext.size() == 2) {
      f.grease = {hello.suites.front(), grease_ext[0], static_cast<std::uint16_t>(get_u16(hello.find(0x000A)->body, 2)),
                  static_cast<std::uint16_t>(get_u16(hello.find(0x002B)->body, 1)), grease_ext[1]};
    }
    if (const auto* ech = hello.find(0xFE0D)) f.ech = ech->body;
    f.key_share = hello.find(0x0033)->body;
    return f;
  };
  for (int i = 0; i < 64; ++i) {
    const tls::Fingerprint profile = profiles[i % 5];
    SCOPED_TRACE(::testing::Message() << "hello " << i << " profile " << int(profile));
    const HandshakeSecrets secrets = HandshakeSecrets::draw();
    const auto p = params({0x01}, profile);
    const auto sealed =
        *seal_client_hello(p, secrets.client_random, secrets.hello_seed, secrets.key_share_secret, secrets.unix_time);
    const ByteView message = ByteView(sealed.record).subspan(5);
    const Fields sent = fields_of(message);
    const Bytes session_id(message.begin() + 39, message.begin() + 71);
    const crypto::Key32 public_key = crypto::x25519_public(secrets.key_share_secret);
    // What the same hello would be with its varying fields taken from the client random.
    const Fields leaky = fields_of(tls::build_client_hello(profile, secrets.client_random,
                                                           tls::HelloSeed{secrets.client_random}, session_id, p.sni,
                                                           public_key));
    // The hello is exactly the seed's.
    EXPECT_EQ(tls::build_client_hello(profile, secrets.client_random, secrets.hello_seed, session_id, p.sni,
                                      public_key),
              Bytes(message.begin(), message.end()));
    if (profile != tls::Fingerprint::Firefox120) {
      ASSERT_EQ(sent.grease.size(), 5u);
      EXPECT_NE(sent.grease, leaky.grease);
    }
    if (profile == tls::Fingerprint::Chrome120) {
      EXPECT_NE(sent.order, leaky.order);
    }
    if (profile == tls::Fingerprint::Chrome120 || profile == tls::Fingerprint::Firefox120) {
      ASSERT_FALSE(sent.ech.empty());
      EXPECT_NE(sent.ech, leaky.ech);
    }
    if (profile == tls::Fingerprint::Firefox120) {
      const auto from_seed = crypto::p256_share(secrets.hello_seed.bytes);
      const auto from_random = crypto::p256_share(secrets.client_random);
      const Bytes tail(sent.key_share.end() - 65, sent.key_share.end());
      EXPECT_EQ(tail, Bytes(from_seed.begin(), from_seed.end()));
      EXPECT_NE(tail, Bytes(from_random.begin(), from_random.end()));
    }
  }
  // Each connection draws its own seed.
  EXPECT_NE(HandshakeSecrets::draw().hello_seed.bytes, HandshakeSecrets::draw().hello_seed.bytes);
}

TEST(SealClientHello, LowOrderNodeKeyFails) {
  RealityParams p = params();
  p.public_key = {};  // all-zero point: the shared secret would be zero
  const auto sealed = seal_client_hello(p, random_of(1), kSeed, kClientSecret, 1);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "x25519 shared secret is all zero");
}

// A Certificate message body holding one certificate of `cert` bytes.
Bytes certificate_body(const Bytes& cert, std::size_t context_len = 0) {
  Bytes body;
  put_u8(body, static_cast<unsigned>(context_len));
  body.insert(body.end(), context_len, 0xC7);
  put_u24(body, cert.size() + 5);
  put_u24(body, cert.size());
  append(body, cert);
  put_u16(body, 0);  // extensions of the entry
  return body;
}

const Bytes kPattern = {0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

// A certificate with the Ed25519 key after `lead` bytes and the signature at the end.
Bytes certificate(const std::array<std::uint8_t, 32>& auth_key, std::size_t lead = 20, std::size_t gap = 10) {
  Bytes cert(lead, 0x30);
  append(cert, kPattern);
  const std::size_t key_at = cert.size();
  for (int i = 0; i < 32; ++i) cert.push_back(static_cast<std::uint8_t>(0xE0 + i));
  cert.insert(cert.end(), gap, 0x31);
  cert.insert(cert.end(), {0x03, 0x41, 0x00});
  const auto sig = crypto::hmac_sha512(auth_key, ByteView(cert).subspan(key_at, 32));
  cert.insert(cert.end(), sig.begin(), sig.end());
  return cert;
}

TEST(VerifyCertificate, Cases) {
  std::array<std::uint8_t, 32> key{};
  key.fill(0x42);
  const Bytes good = certificate(key);

  Bytes wrong_sig = good;
  wrong_sig.back() ^= 1;
  Bytes first_sig_byte = good;
  first_sig_byte[good.size() - 64] ^= 0x80;
  Bytes no_pattern = good;
  no_pattern[20 + 3] = 0x66;
  Bytes bad_bitstring = good;
  bad_bitstring[good.size() - 66] = 0x42;
  std::array<std::uint8_t, 32> other_key{};
  other_key.fill(0x43);

  // The only pattern sits inside the signature, too late for 32 key bytes to follow it;
  // the bit string header before the signature is right, so only the key check fails.
  Bytes tail_pattern(4, 0x30);
  tail_pattern.insert(tail_pattern.end(), {0x03, 0x41, 0x00});
  tail_pattern.insert(tail_pattern.end(), 64, 0x00);
  std::copy(kPattern.begin(), kPattern.end(), tail_pattern.begin() + 7 + 28);

  struct Case {
    const char* name;
    Bytes body;
    const std::array<std::uint8_t, 32>* key;
    bool ok;
  };
  const Case cases[] = {
      {"good", certificate_body(good), &key, true},
      {"good with a 5-byte request context", certificate_body(good, 5), &key, true},
      {"empty body", {}, &key, false},
      {"shorter than m + 7", Bytes{0x00, 0x00, 0x00, 0x10, 0x00, 0x00}, &key, false},
      {"context longer than the body", Bytes{0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, &key, false},
      {"first certificate below 67 bytes", certificate_body(Bytes(66, 0x30)), &key, false},
      {"length beyond the body", [&] { Bytes b = certificate_body(good); b.resize(b.size() - 3); return b; }(), &key,
       false},
      {"no Ed25519 pattern", certificate_body(no_pattern), &key, false},
      {"pattern without 32 key bytes after it", certificate_body(tail_pattern), &key, false},
      {"no 65-byte bit string before the signature", certificate_body(bad_bitstring), &key, false},
      {"last signature byte differs", certificate_body(wrong_sig), &key, false},
      {"first signature byte differs", certificate_body(first_sig_byte), &key, false},
      {"other auth key", certificate_body(good), &other_key, false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_certificate(c.body, *c.key), c.ok) << c.name;
}

TEST(VerifyCertificate, FirstPatternIsTheKey) {
  std::array<std::uint8_t, 32> key{};
  key.fill(7);
  // A second pattern later in the certificate is not looked at.
  Bytes cert = certificate(key, 5, 60);
  std::copy(kPattern.begin(), kPattern.end(), cert.begin() + 5 + 40 + 4);
  EXPECT_TRUE(verify_certificate(certificate_body(cert), key));
}

}  // namespace
}  // namespace tw_proto::reality
