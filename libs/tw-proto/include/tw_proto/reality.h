#pragma once
// REALITY client authentication: the sealed token in the ClientHello's session id, and
// the check of the HMAC the node places in its certificate.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "tw_proto/bytes.h"
#include "tw_proto/config.h"
#include "tw_proto/crypto.h"
#include "tw_proto/tls/client_hello.h"

namespace tw_proto::reality {

inline constexpr std::array<std::uint8_t, 4> REALITY_VERSION = {0x1A, 0x01, 0x12, 0x00};

struct SealedClientHello {
  Bytes record;                            // 5-byte record header and the ClientHello
  std::array<std::uint8_t, 32> auth_key{};  // checks the node's certificate later
};

// REALITY_VERSION, time as u32 big-endian, short id (at most 8 bytes) zero-filled.
std::array<std::uint8_t, 16> session_id_plaintext(ByteView short_id, std::uint32_t unix_time);
// HKDF-SHA256 with client random bytes 0..19 as salt over the X25519 shared secret,
// info "REALITY"; fails only when the shared secret is all zeros.
std::expected<std::array<std::uint8_t, 32>, CryptoError> derive_auth_key(const tls::ClientRandom& random,
                                                                         const crypto::X25519Key& key,
                                                                         const crypto::Key32& server_public);

// Fails with the text of the CryptoError. Both builds of the hello take the same seed,
// so they differ only in the session id.
std::expected<SealedClientHello, std::string> seal_client_hello(const RealityParams& params,
                                                                const tls::ClientRandom& random,
                                                                const tls::HelloSeed& seed,
                                                                const crypto::Key32& secret,
                                                                std::uint32_t unix_time);
// The same with the key already loaded (the handshake reuses it for its own agreement).
std::expected<SealedClientHello, std::string> seal_client_hello(const RealityParams& params,
                                                                const tls::ClientRandom& random,
                                                                const tls::HelloSeed& seed,
                                                                const crypto::X25519Key& key,
                                                                std::uint32_t unix_time);

// `certificate_body` is the Certificate message without its 4-byte header.
bool verify_certificate(ByteView certificate_body, const std::array<std::uint8_t, 32>& auth_key);

// Seconds since 1970 as u32; a clock before 1970 gives 0.
std::uint32_t unix_time();
// The same rule on a given time (the clock is read only by unix_time()).
std::uint32_t unix_time_of(std::chrono::system_clock::time_point when);

}  // namespace tw_proto::reality
