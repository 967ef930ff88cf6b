#pragma once
// The primitives the node needs, on OpenSSL libcrypto. Failures of OpenSSL itself
// come back as empty optionals; callers treat them as a broken connection.

#include <array>
#include <optional>

#include "test_node/bytes.h"

namespace test_node {

enum class Hash { Sha256, Sha384, Sha512 };
std::size_t hash_len(Hash h);

Bytes digest(Hash h, ByteView data);
Bytes hmac(Hash h, ByteView key, ByteView data);
Bytes hkdf_extract(Hash h, ByteView salt, ByteView ikm);
Bytes hkdf_expand(Hash h, ByteView prk, ByteView info, std::size_t len);
// TLS 1.3's HKDF-Expand-Label with the "tls13 " prefix.
Bytes hkdf_expand_label(Hash h, ByteView secret, std::string_view label, ByteView context,
                        std::size_t len);

// AES-GCM with a 16- or 32-byte key and a 12-byte nonce; the tag (16 bytes) follows
// the ciphertext.
std::optional<Bytes> aes_gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plain);
std::optional<Bytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed);

using Key32 = std::array<std::uint8_t, 32>;
struct X25519Pair {
  Key32 private_key;
  Key32 public_key;
};
X25519Pair x25519_generate();
std::optional<Key32> x25519_public(ByteView private_key);
// Fails for a bad peer key and for an all-zero result (a small-order peer point).
std::optional<Key32> x25519_shared(ByteView private_key, ByteView peer_public);

Bytes random_bytes(std::size_t n);
bool equal_constant_time(ByteView a, ByteView b);

}  // namespace test_node
