/*
 * Checks the cryptographic primitives against published test vectors and against each other. It
 * goes from HMAC to HKDF, which is built on it, then to X25519 and P-256 key agreement, and last
 * to the AEAD ciphers and the nonce for a record. Where no vector is used, a result is rebuilt
 * another way: HKDF output from plain HMAC calls, the P-256 share through OpenSSL's own ECDH. The
 * RFC 8448 handshake trace ties the parts together, since its secrets, keys and one encrypted
 * record are reproduced from the primitives alone.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <string>

#include "support/rfc8448.h"
#include "support/test_support.h"
#include "tw_proto/crypto.h"

namespace tw_proto::crypto {
namespace {

using testing::hex;
using testing::unhex;
namespace rfc = testing::rfc8448;

Bytes repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// The hex text must decode to at most 32 bytes, since the copy goes by the input's length. A
// shorter text leaves the rest of the key zero.
Key32 key32(std::string_view hex_text) {
  const Bytes b = unhex(hex_text);
  Key32 out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

// One key and message with the expected MAC under three hashes, as lowercase hex to match what
// hex() prints.
struct HmacVector {
  const char* name;
  Bytes key;
  Bytes data;
  const char* sha256;
  const char* sha384;
  const char* sha512;
};

// RFC 4231 cases by number; case 5, which truncates the MAC, has no row. The 131-byte keys are
// longer than the block of all three hashes (64 bytes for SHA-256, 128 for the other two), so they
// reach the path that hashes the key first.
TEST(Hmac, Rfc4231Vectors) {
  Bytes key4;
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<std::uint8_t>(i));
  const HmacVector vectors[] = {
      {"case 1", repeat(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {"case 2", text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {"case 3", repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
      {"case 4", key4, repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
      {"case 6 (131-byte key)", repeat(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {"case 7 (131-byte key)", repeat(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
            "to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(hex(hmac(HashKind::Sha256, v.key, v.data)), v.sha256);
    EXPECT_EQ(hex(hmac(HashKind::Sha384, v.key, v.data)), v.sha384);
    EXPECT_EQ(hex(hmac_sha512(v.key, v.data)), v.sha512);
  }
}

// HMAC pads a short key with zeros to the block size, so an empty key and 32 zero bytes give the
// same MAC. A key longer than the 64-byte SHA-256 block is replaced by its hash, and 65 bytes is
// the shortest such key.
TEST(Hmac, KeyLengthEdges) {
  const Bytes message = text("message");
  EXPECT_EQ(hmac(HashKind::Sha256, {}, message), hmac(HashKind::Sha256, Bytes(32, 0), message));
  const Bytes long_key(65, 0x42);
  EXPECT_EQ(hmac(HashKind::Sha256, long_key, message),
            hmac(HashKind::Sha256, hash(HashKind::Sha256, long_key), message));
  // A key of exactly one block is used as it is, not hashed.
  const Bytes block_key(64, 0x42);
  EXPECT_NE(hmac(HashKind::Sha256, block_key, message),
            hmac(HashKind::Sha256, hash(HashKind::Sha256, block_key), message));
  EXPECT_EQ(hmac(HashKind::Sha384, {}, message).size(), 48u);
}

// The output lengths reach past one 32-byte block: 42 bytes need two HMAC rounds and 82 need
// three, with the last one cut short.
TEST(Hkdf, Rfc5869Vectors) {
  auto range = [](int from, int to) {
    Bytes out;
    for (int i = from; i <= to; ++i) out.push_back(static_cast<std::uint8_t>(i));
    return out;
  };
  struct Vector {
    const char* name;
    Bytes ikm;
    // Kept optional so that a salt that was not provided stays distinct from an empty one until
    // extract is called.
    std::optional<Bytes> salt;
    Bytes info;
    std::size_t length;
    const char* prk;
    const char* okm;
  };
  const Vector vectors[] = {
      {"A.1", repeat(0x0b, 22), range(0x00, 0x0c), range(0xf0, 0xf9), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2", range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
       "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"A.3", repeat(0x0b, 22), std::nullopt, {}, 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    // The extracted key goes straight into expand below, so a wrong extract makes both checks
    // fail.
    const Bytes prk = v.salt ? hkdf_extract(HashKind::Sha256, ByteView(*v.salt), v.ikm)
                             : hkdf_extract(HashKind::Sha256, std::nullopt, v.ikm);
    EXPECT_EQ(hex(prk), v.prk);
    EXPECT_EQ(hex(hkdf_expand(HashKind::Sha256, prk, v.info, v.length)), v.okm);
  }
  // A.3's salt "not provided" is the same as an empty one.
  EXPECT_EQ(hkdf_extract(HashKind::Sha256, ByteView(), repeat(0x0b, 22)),
            hkdf_extract(HashKind::Sha256, std::nullopt, repeat(0x0b, 22)));
}

// Rebuilds the HKDF chain by hand: T1 = HMAC(prk, info | 01) and T2 = HMAC(prk, T1 | info | 02). A
// request for 48 bytes must give all of T1 and the first 16 bytes of T2, and a request for 0 gives
// an empty result.
TEST(Hkdf, ExpandLengths) {
  const Bytes prk(32, 7), info = text("info");
  EXPECT_TRUE(hkdf_expand(HashKind::Sha256, prk, info, 0).empty());
  Bytes t1_input = info;
  t1_input.push_back(1);
  const Bytes t1 = hmac(HashKind::Sha256, prk, t1_input);
  EXPECT_EQ(hkdf_expand(HashKind::Sha256, prk, info, 32), t1);
  Bytes t2_input = t1;
  append(t2_input, info);
  t2_input.push_back(2);
  Bytes expected = t1;
  const Bytes t2 = hmac(HashKind::Sha256, prk, t2_input);
  expected.insert(expected.end(), t2.begin(), t2.begin() + 16);
  EXPECT_EQ(hkdf_expand(HashKind::Sha256, prk, info, 48), expected);
}

// The layout is a two-byte output length, a length byte with the label, and a length byte with the
// context. For key and 16 bytes that is 0010, 09 for the nine characters of "tls13 key", and 00
// for no context: 2 + 1 + 9 + 1 = 13 bytes. The function adds the "tls13 " prefix itself, so
// callers pass the short label.
TEST(Hkdf, LabelStructure) {
  EXPECT_EQ(hex(hkdf_label("key", {}, 16)), "001009" + hex(text("tls13 key")) + "00");
  EXPECT_EQ(hkdf_label("key", {}, 16).size(), 13u);
  const Bytes context = {1, 2, 3};
  EXPECT_EQ(hex(hkdf_label("c hs traffic", context, 48)), "003012" + hex(text("tls13 c hs traffic")) + "03010203");
}

// RFC 8448 section 3, derived step by step with the primitives alone.
TEST(Hkdf, Rfc8448KeySchedule) {
  const auto h = HashKind::Sha256;
  // The server's public key is cut out of its ServerHello record. It starts at byte 57, after the
  // record header, the fixed fields and the key_share header; the hex text has two characters per
  // byte, hence 2 * 57 and 64.
  const Key32 shared = *x25519_shared(key32(rfc::kClientPrivate),
                                      key32(std::string_view(rfc::kServerHelloRecord).substr(2 * 57, 64)));
  EXPECT_EQ(hex(shared), rfc::kSharedSecret);

  // There is no pre-shared key in this handshake, so the schedule starts with zeros of the hash
  // length as both salt and input.
  const Bytes early = hkdf_extract(h, Bytes(32, 0), Bytes(32, 0));
  EXPECT_EQ(hex(early), rfc::kEarlySecret);
  // The step between two secrets takes the hash of an empty transcript as context, not the hash of
  // the messages so far.
  const Bytes salt = hkdf_expand_label(h, early, "derived", hash(h, {}), 32);
  EXPECT_EQ(hex(salt), rfc::kDerivedSalt);
  const Bytes handshake = hkdf_extract(h, ByteView(salt), shared);
  EXPECT_EQ(hex(handshake), rfc::kHandshakeSecret);

  Bytes transcript = unhex(rfc::kClientHello);
  // The five-byte record header is dropped because the transcript covers handshake messages only.
  // The temporary behind the view lives until the end of this statement, which is long enough for
  // append to copy from it.
  append(transcript, ByteView(unhex(rfc::kServerHelloRecord)).subspan(5));
  // Taken before the server's encrypted flight is added: the handshake traffic secrets cover
  // ClientHello and ServerHello and nothing later.
  const Bytes th = hash(h, transcript);
  const Bytes c_hs = hkdf_expand_label(h, handshake, "c hs traffic", th, 32);
  const Bytes s_hs = hkdf_expand_label(h, handshake, "s hs traffic", th, 32);
  EXPECT_EQ(hex(c_hs), rfc::kClientHsTraffic);
  EXPECT_EQ(hex(s_hs), rfc::kServerHsTraffic);
  EXPECT_EQ(hex(hkdf_expand_label(h, s_hs, "key", {}, 16)), rfc::kServerHsKey);
  EXPECT_EQ(hex(hkdf_expand_label(h, s_hs, "iv", {}, 12)), rfc::kServerHsIv);
  EXPECT_EQ(hex(hkdf_expand_label(h, c_hs, "key", {}, 16)), rfc::kClientHsKey);
  EXPECT_EQ(hex(hkdf_expand_label(h, c_hs, "iv", {}, 12)), rfc::kClientHsIv);
  EXPECT_EQ(hex(hkdf_expand_label(h, s_hs, "finished", {}, 32)), rfc::kServerFinishedKey);

  const Bytes salt2 = hkdf_expand_label(h, handshake, "derived", hash(h, {}), 32);
  const Bytes master = hkdf_extract(h, ByteView(salt2), Bytes(32, 0));
  EXPECT_EQ(hex(master), rfc::kMasterSecret);
  // The application secrets also cover the server's flight, so it must be appended before the
  // second hash is taken and after the first.
  append(transcript, unhex(rfc::kServerFlightPlain));
  const Bytes th2 = hash(h, transcript);
  const Bytes c_ap = hkdf_expand_label(h, master, "c ap traffic", th2, 32);
  const Bytes s_ap = hkdf_expand_label(h, master, "s ap traffic", th2, 32);
  EXPECT_EQ(hex(c_ap), rfc::kClientApTraffic);
  EXPECT_EQ(hex(s_ap), rfc::kServerApTraffic);
  EXPECT_EQ(hex(hkdf_expand_label(h, s_ap, "key", {}, 16)), rfc::kServerApKey);
  EXPECT_EQ(hex(hkdf_expand_label(h, s_ap, "iv", {}, 12)), rfc::kServerApIv);
  EXPECT_EQ(hex(hkdf_expand_label(h, c_ap, "key", {}, 16)), rfc::kClientApKey);
  EXPECT_EQ(hex(hkdf_expand_label(h, c_ap, "iv", {}, 12)), rfc::kClientApIv);
}

TEST(X25519, Rfc7748ScalarMultiplication) {
  struct Vector {
    const char* scalar;
    const char* u;
    const char* out;
  };
  // The second u ends in byte 93, so its top bit is set. X25519 must ignore that bit, and the
  // expected output comes out only if it does.
  const Vector vectors[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& v : vectors) {
    auto out = x25519_shared(key32(v.scalar), key32(v.u));
    ASSERT_TRUE(out);
    EXPECT_EQ(hex(*out), v.out);
  }
}

// The iterated test of RFC 7748: the output becomes the next scalar and the old scalar becomes the
// next u. An error in any round carries through to the final value, and the check after round 1
// tells a basic fault from a rare one.
TEST(X25519, Rfc7748Iterations) {
  Key32 k{}, u{};
  k[0] = 9;
  u[0] = 9;
  for (int i = 1; i <= 1000; ++i) {
    // Held in a separate variable because k is still needed as the next u before it is
    // overwritten.
    const Key32 next = *x25519_shared(k, u);
    u = k;
    k = next;
    if (i == 1) {
      EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// Both sides must reach the same secret from their own private key and the other's public key, and
// it must equal the published one.
TEST(X25519, Rfc7748DiffieHellman) {
  const Key32 alice = key32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const Key32 bob = key32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex(x25519_public(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(x25519_public(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hex(*x25519_shared(alice, x25519_public(bob))), shared);
  EXPECT_EQ(hex(*x25519_shared(bob, x25519_public(alice))), shared);
}

// Clamping clears the low three bits of byte 0 and fixes the top two of byte 31. Here 77 and 70
// both become 70, and 2a and ea both become 6a, so the two secrets act as one scalar.
TEST(X25519, ClampedBitsDoNotMatter) {
  Key32 secret = key32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  Key32 other = secret;
  other[0] ^= 0x07;   // cleared by clamping
  other[31] ^= 0xC0;  // bit 255 cleared, bit 254 set by clamping
  EXPECT_EQ(x25519_public(secret), x25519_public(other));
  const Key32 peer = x25519_public(key32(rfc::kServerPrivate));
  EXPECT_EQ(*x25519_shared(secret, peer), *x25519_shared(other, peer));
}

// Low-order points give an all-zero shared secret, which must never key a session.
TEST(X25519, AllZeroResultFails) {
  const Key32 secret = key32(rfc::kClientPrivate);
  // A clamped scalar is a multiple of 8, which cancels points of such small order, so the result
  // is zero whatever the secret is.
  const char* low_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
  };
  for (const char* point : low_order) {
    SCOPED_TRACE(point);
    auto out = x25519_shared(secret, key32(point));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), CryptoError::zero_shared_secret());
  }
}

// The share depends on the seed alone: the same seed gives the same bytes, and the two different
// seeds here give different ones. The leading 04 marks an uncompressed point.
TEST(P256, ShareIsAFixedPointOfTheSeed) {
  const Bytes seed(32, 0x11);
  const auto a = p256_share(seed);
  EXPECT_EQ(a, p256_share(seed));
  EXPECT_EQ(a[0], 0x04);
  EXPECT_NE(a, p256_share(Bytes(32, 0x12)));
}

// Builds an OpenSSL P-256 key from raw bytes: a key pair when priv is given, otherwise a public
// key only. priv is read as a big-endian number. The caller owns the result and must free it; it
// stays null if OpenSSL refuses the data.
EVP_PKEY* p256_key(const std::uint8_t* pub, std::size_t pub_len, const Bytes* priv) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, "group", "P-256", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, "pub", pub, pub_len);
  BIGNUM* d = priv ? BN_bin2bn(priv->data(), static_cast<int>(priv->size()), nullptr) : nullptr;
  if (d) OSSL_PARAM_BLD_push_BN(bld, "priv", d);
  // The builder keeps references to the pushed values, so pub and d must stay alive until this
  // call has copied them. That is why d is freed only at the end.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(d);
  return key;
}

// Returns the 32-byte shared secret, or an empty buffer if any step fails. Neither key is freed
// here.
Bytes ecdh(EVP_PKEY* own, EVP_PKEY* peer) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  Bytes out(32);
  std::size_t len = out.size();
  const bool ok = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                  EVP_PKEY_derive(ctx, out.data(), &len) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) out.clear();
  return out;
}

// ECDH both ways proves the share is d*G for d = SHA-256(seed | "p256-fingerprint"):
// other*(share) must equal d*(other*G), and the second side uses only the scalar d.
TEST(P256, ShareIsTheDerivedScalarTimesTheGenerator) {
  const Bytes seed(32, 0x33);
  Bytes input = seed;
  append(input, as_bytes("p256-fingerprint"));
  const Bytes d = hash(HashKind::Sha256, input);
  const auto share = p256_share(seed);

  // The other side is a new random key on each run, so the equality below has to hold for whatever
  // key comes up.
  EVP_PKEY* other = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ASSERT_NE(other, nullptr);
  // 65 bytes hold an uncompressed point: the marker byte and two 32-byte coordinates.
  std::uint8_t other_pub[65];
  std::size_t other_pub_len = 0;
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(other, "pub", other_pub, sizeof other_pub, &other_pub_len), 1);

  EVP_PKEY* share_key = p256_key(share.data(), share.size(), nullptr);
  EVP_PKEY* other_public = p256_key(other_pub, other_pub_len, nullptr);
  EVP_PKEY* d_key = p256_key(share.data(), share.size(), &d);
  ASSERT_TRUE(share_key && other_public && d_key);
  const Bytes one_way = ecdh(other, share_key);
  const Bytes other_way = ecdh(d_key, other_public);
  // Two failed derivations would both be empty and compare equal, so a real result is required
  // first.
  EXPECT_FALSE(one_way.empty());
  EXPECT_EQ(one_way, other_way);
  for (EVP_PKEY* k : {other, share_key, other_public, d_key}) EVP_PKEY_free(k);
}

// Without a named kind, the key length picks the AES variant: 16 bytes for AES-128 and 32 for
// AES-256. ChaCha20-Poly1305 also takes 32 bytes, so it has to be asked for by kind.
TEST(Aead, KeyLengths) {
  EXPECT_EQ(Aead::create(Bytes(16, 1))->kind(), Aead::Kind::Aes128Gcm);
  EXPECT_EQ(Aead::create(Bytes(32, 1))->kind(), Aead::Kind::Aes256Gcm);
  auto bad = Aead::create(Bytes(24, 1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), CryptoError::bad_key_length(24));
  EXPECT_EQ(bad.error().text(), "bad key length 24");
  // A suite's cipher takes exactly its own key length.
  EXPECT_EQ(Aead::create(Aead::Kind::ChaCha20Poly1305, Bytes(32, 1))->kind(), Aead::Kind::ChaCha20Poly1305);
  EXPECT_EQ(Aead::create(Aead::Kind::ChaCha20Poly1305, Bytes(16, 1)).error(), CryptoError::bad_key_length(16));
  EXPECT_EQ(Aead::create(Aead::Kind::Aes128Gcm, Bytes(32, 1)).error(), CryptoError::bad_key_length(32));
}

TEST(Aead, ChaCha20Poly1305Rfc8439Vector) {
  // RFC 8439 section 2.8.2; the same cipher object seals and opens again with a new nonce.
  Bytes key;
  for (int i = 0x80; i < 0xa0; ++i) key.push_back(static_cast<std::uint8_t>(i));
  const Aead aead = *Aead::create(Aead::Kind::ChaCha20Poly1305, key);
  const Bytes n = unhex("070000004041424344454647");
  Nonce nonce;
  std::copy(n.begin(), n.end(), nonce.begin());
  const Bytes aad = unhex("50515253c0c1c2c3c4c5c6c7");
  const Bytes plaintext = text(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.");
  const char* expected =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
      "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586"
      "cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";
  // The second round shows that a failed open and a seal with another nonce leave nothing behind
  // in the cipher object.
  for (int round = 0; round < 2; ++round) {
    const Bytes sealed = *aead.seal(nonce, aad, plaintext);
    EXPECT_EQ(hex(sealed), expected);
    EXPECT_EQ(*aead.open(nonce, aad, sealed), plaintext);
    Bytes changed = sealed;
    // The last byte belongs to the tag, so this spoils the authentication and leaves the
    // ciphertext as it was.
    changed.back() ^= 1;
    EXPECT_EQ(aead.open(nonce, aad, changed).error(), CryptoError::aead_auth());
    Nonce other = nonce;
    other[11] ^= 1;
    EXPECT_NE(hex(*aead.seal(other, aad, plaintext)), expected);
  }
}

TEST(Aead, SealOpenAndEveryFlippedBitFails) {
  // The two key lengths run the same checks through AES-128 and AES-256.
  for (std::size_t key_len : {16u, 32u}) {
    SCOPED_TRACE(key_len);
    const Aead aead = *Aead::create(Bytes(key_len, 0x5a));
    const Nonce nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Bytes aad = text("header"), plaintext = text("sixteen bytes!!!");
    const Bytes sealed = *aead.seal(nonce, aad, plaintext);
    // 16 bytes of ciphertext followed by a 16-byte tag.
    ASSERT_EQ(sealed.size(), 32u);
    EXPECT_EQ(*aead.open(nonce, aad, sealed), plaintext);

    for (std::size_t byte : {0u, 15u, 16u, 31u}) {  // ciphertext, then tag
      Bytes changed = sealed;
      changed[byte] ^= 0x01;
      auto opened = aead.open(nonce, aad, changed);
      ASSERT_FALSE(opened) << byte;
      EXPECT_EQ(opened.error().text(), "aead authentication failed");
    }
    Bytes other_aad = aad;
    other_aad[0] ^= 0x80;
    EXPECT_FALSE(aead.open(nonce, other_aad, sealed));
    // 15 bytes cannot even hold a tag, so open must report failure and not read beyond the input.
    EXPECT_FALSE(aead.open(nonce, aad, ByteView(sealed).first(15)));
  }
}

TEST(Aead, MatchesTheRfc8448ClientRecord) {
  // The client's first application record: AES-128-GCM with the application key and iv.
  const Aead aead = *Aead::create(unhex(rfc::kClientApKey));
  const Bytes record = unhex(rfc::kClientDataRecord);
  Bytes inner = unhex(rfc::kClientData);
  // TLS 1.3 puts the real content type after the data, inside the encryption; 23 is application
  // data.
  inner.push_back(23);
  Nonce iv;
  const Bytes iv_bytes = unhex(rfc::kClientApIv);
  std::copy(iv_bytes.begin(), iv_bytes.end(), iv.begin());
  // Sequence number 0 leaves the iv unchanged as the nonce. The record's own five-byte header is
  // the additional data, so its bytes must be exactly those sent.
  const Bytes sealed = *aead.seal(record_nonce(iv, 0), ByteView(record).first(5), inner);
  EXPECT_EQ(hex(sealed), hex(ByteView(record).subspan(5)));
  // The one-shot function must agree with the reusable cipher object.
  EXPECT_EQ(hex(*aead_seal(inner, unhex(rfc::kClientApKey), record_nonce(iv, 0), ByteView(record).first(5))),
            hex(sealed));
}

// The sequence number is XORed in big-endian order and the first four iv bytes stay as they are.
// For the large value, a4 ^ 01 = a5 at index 4 and ab ^ 08 = a3 at index 11.
TEST(RecordNonce, XorsTheSequenceIntoTheLastEightBytes) {
  const Nonce iv{0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab};
  EXPECT_EQ(record_nonce(iv, 0), iv);
  Nonce one = iv;
  one[11] ^= 1;
  EXPECT_EQ(record_nonce(iv, 1), one);
  const Nonce big = record_nonce(iv, 0x0102030405060708ULL);
  EXPECT_EQ(hex(big), "a0a1a2a3a5a7a5a3adafada3");
}

}  // namespace
}  // namespace tw_proto::crypto
