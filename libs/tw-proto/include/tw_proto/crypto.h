#pragma once
// Every cryptographic operation the TLS client, the ClientHello builder and the REALITY
// pieces compose, on OpenSSL's libcrypto. Pure functions of their inputs; only `Aead`
// holds state (its expanded key), one per direction of one connection.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "tw_proto/bytes.h"
#include "tw_proto/errors.h"

namespace tw_proto::crypto {

enum class HashKind { Sha256, Sha384 };

// 32 for Sha256, 48 for Sha384.
std::size_t hash_len(HashKind kind);

using Key32 = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;

inline constexpr std::size_t kTagLen = 16;

Bytes hmac(HashKind kind, ByteView key, ByteView message);
Bytes hash(HashKind kind, ByteView bytes);
// An absent salt is HashLen zero bytes.
Bytes hkdf_extract(HashKind kind, std::optional<ByteView> salt, ByteView ikm);
Bytes hkdf_expand(HashKind kind, ByteView prk, ByteView info, std::size_t length);
// The HkdfLabel structure: u16 length, the full label "tls13 " + label, the context.
Bytes hkdf_label(std::string_view label, ByteView context, std::size_t length);
// RFC 8446 section 7.1, with the full label "tls13 " + label.
Bytes hkdf_expand_label(HashKind kind, ByteView secret, std::string_view label, ByteView context,
                        std::size_t length);
std::array<std::uint8_t, 64> hmac_sha512(ByteView key, ByteView message);

Key32 x25519_public(const Key32& secret);
// Fails with ZeroSharedSecret when the result is all zeros (a low-order peer key):
// such a secret would key the session with a value anyone can compute.
std::expected<Key32, CryptoError> x25519_shared(const Key32& secret, const Key32& peer_public);

// An X25519 private key held in libcrypto's form for the length of one handshake. Loading
// a raw key costs a scalar multiplication, so a connection loads its secret once and then
// takes the public key and both agreements from it.
class X25519Key {
 public:
  explicit X25519Key(const Key32& secret);
  X25519Key(X25519Key&&) noexcept;
  X25519Key& operator=(X25519Key&&) noexcept;
  ~X25519Key();

  const Key32& public_key() const { return public_; }
  // As x25519_shared: an all-zero result fails with ZeroSharedSecret.
  std::expected<Key32, CryptoError> shared(const Key32& peer_public) const;

 private:
  struct Pkey;
  std::unique_ptr<Pkey> key_;
  Key32 public_{};
};

// The uncompressed P-256 point d*G for d derived from the seed (only fills a ClientHello).
std::array<std::uint8_t, 65> p256_share(ByteView seed);

// Bytes from the system's cryptographic random source.
void random_bytes(std::span<std::uint8_t> out);

// RFC 8446 section 5.3: iv with its last 8 bytes XORed with the sequence number.
Nonce record_nonce(const Nonce& iv, std::uint64_t sequence);

class Aead {
 public:
  enum class Kind { Aes128Gcm, Aes256Gcm, ChaCha20Poly1305 };

  // 16-byte keys make AES-128-GCM, 32-byte keys AES-256-GCM; others fail (BadKeyLength).
  static std::expected<Aead, CryptoError> create(ByteView key);
  // The cipher a suite names; a key of another length than the kind's fails (BadKeyLength).
  static std::expected<Aead, CryptoError> create(Kind kind, ByteView key);
  // 16 for Aes128Gcm, 32 for the others.
  static std::size_t key_length(Kind kind);

  Aead(Aead&&) noexcept;
  Aead& operator=(Aead&&) noexcept;
  ~Aead();

  Kind kind() const { return kind_; }

  // Ciphertext followed by the 16-byte tag.
  std::expected<Bytes, CryptoError> seal(const Nonce& nonce, ByteView aad, ByteView plaintext) const;
  // Appends the sealed form of plaintext to out (the record layer avoids a copy).
  std::expected<void, CryptoError> seal_into(Bytes& out, const Nonce& nonce, ByteView aad,
                                             ByteView plaintext) const;
  // The plaintext, 16 bytes shorter than the input; a wrong tag fails with AeadAuth.
  std::expected<Bytes, CryptoError> open(const Nonce& nonce, ByteView aad, ByteView sealed) const;

 private:
  struct State;
  Aead(Kind kind, std::unique_ptr<State> state);
  Kind kind_;
  std::unique_ptr<State> state_;
};

// Aead::create on the key, then seal; the cipher is dropped before returning.
std::expected<Bytes, CryptoError> aead_seal(ByteView plaintext, ByteView key, const Nonce& nonce,
                                            ByteView aad);

}  // namespace tw_proto::crypto
