#pragma once
// The TLS 1.3 key schedule without pre-shared keys (RFC 8446 section 7.1).

#include <cstdint>
#include <expected>
#include <optional>

#include "tw_proto/bytes.h"
#include "tw_proto/crypto.h"

namespace tw_proto::tls {

struct SuiteParams {
  std::uint16_t suite;
  std::size_t key_len;  // 16 for 0x1301, 32 for 0x1302 and 0x1303
  bool sha384;
  crypto::Aead::Kind aead = crypto::Aead::Kind::Aes128Gcm;

  // The three TLS 1.3 suites every profile offers: TLS_AES_128_GCM_SHA256,
  // TLS_AES_256_GCM_SHA384 and TLS_CHACHA20_POLY1305_SHA256; nullopt for any other.
  static std::optional<SuiteParams> of(std::uint16_t suite);
  crypto::HashKind hash() const { return sha384 ? crypto::HashKind::Sha384 : crypto::HashKind::Sha256; }
  std::size_t hash_len() const { return sha384 ? 48 : 32; }
  // The suite's AEAD keyed with `key` (BadKeyLength for a key of another length).
  std::expected<crypto::Aead, CryptoError> cipher(ByteView key) const { return crypto::Aead::create(aead, key); }
};

struct TrafficKeys {
  Bytes key;
  crypto::Nonce iv;
};

struct HandshakeKeys {
  Bytes handshake_secret;
  Bytes client_traffic_secret;
  // Kept to check the server's Finished.
  Bytes server_traffic_secret;
  Bytes client_key, server_key;
  crypto::Nonce client_iv, server_iv;
};

struct ApplicationKeys {
  Bytes client_key, server_key;
  crypto::Nonce client_iv, server_iv;
};

TrafficKeys derive_traffic_keys(const SuiteParams& suite, ByteView traffic_secret);
// `transcript` runs through the ServerHello.
HandshakeKeys handshake_keys(const SuiteParams& suite, ByteView shared_secret, ByteView transcript);
Bytes derive_master_secret(const SuiteParams& suite, ByteView handshake_secret);
// `transcript` runs through the server's Finished.
ApplicationKeys application_keys(const SuiteParams& suite, ByteView handshake_secret, ByteView transcript);
// HMAC with the "finished" key of the secret over the transcript hash.
Bytes finished_verify_data(const SuiteParams& suite, ByteView traffic_secret, ByteView transcript);

}  // namespace tw_proto::tls
