#include <algorithm>
#include <chrono>

#include "tw_proto/reality.h"
#include "tw_proto/tls/client_hello.h"

namespace tw_proto::reality {

std::array<std::uint8_t, 16> session_id_plaintext(ByteView short_id, std::uint32_t time) {
  std::array<std::uint8_t, 16> out{};
  std::copy(REALITY_VERSION.begin(), REALITY_VERSION.end(), out.begin());
  out[4] = static_cast<std::uint8_t>(time >> 24);
  out[5] = static_cast<std::uint8_t>(time >> 16);
  out[6] = static_cast<std::uint8_t>(time >> 8);
  out[7] = static_cast<std::uint8_t>(time);
  std::copy_n(short_id.begin(), std::min<std::size_t>(short_id.size(), 8), out.begin() + 8);
  return out;
}

std::expected<std::array<std::uint8_t, 32>, CryptoError> derive_auth_key(const tls::ClientRandom& random,
                                                                         const crypto::X25519Key& key,
                                                                         const crypto::Key32& server_public) {
  auto shared = key.shared(server_public);
  if (!shared) return std::unexpected(shared.error());
  const Bytes prk = crypto::hmac(crypto::HashKind::Sha256, ByteView(random).first(20), *shared);
  const Bytes auth_key = crypto::hkdf_expand(crypto::HashKind::Sha256, prk, as_bytes("REALITY"), 32);
  std::array<std::uint8_t, 32> out{};
  std::copy(auth_key.begin(), auth_key.end(), out.begin());
  return out;
}

std::expected<SealedClientHello, std::string> seal_client_hello(const RealityParams& params,
                                                                const tls::ClientRandom& random,
                                                                const tls::HelloSeed& seed,
                                                                const crypto::Key32& secret,
                                                                std::uint32_t unix_time) {
  return seal_client_hello(params, random, seed, crypto::X25519Key(secret), unix_time);
}

std::expected<SealedClientHello, std::string> seal_client_hello(const RealityParams& params,
                                                                const tls::ClientRandom& random,
                                                                const tls::HelloSeed& seed,
                                                                const crypto::X25519Key& key,
                                                                std::uint32_t unix_time) {
  const auto plaintext = session_id_plaintext(params.short_id, unix_time);
  const crypto::Key32& public_key = key.public_key();
  auto auth_key = derive_auth_key(random, key, params.public_key);
  if (!auth_key) return std::unexpected(auth_key.error().text());

  const std::array<std::uint8_t, 32> zero_session_id{};
  const Bytes clear =
      tls::build_client_hello(params.fingerprint, random, seed, zero_session_id, params.sni, public_key, std::nullopt);
  crypto::Nonce nonce;
  std::copy(random.begin() + 20, random.end(), nonce.begin());
  auto sealed = crypto::aead_seal(plaintext, *auth_key, nonce, clear);
  if (!sealed) return std::unexpected(sealed.error().text());

  const Bytes hello =
      tls::build_client_hello(params.fingerprint, random, seed, *sealed, params.sni, public_key, std::nullopt);
  return SealedClientHello{tls::wrap_handshake_record(hello), *auth_key};
}

std::uint32_t unix_time_of(std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  if (seconds < 0) return 0;
  return static_cast<std::uint32_t>(seconds);
}

std::uint32_t unix_time() { return unix_time_of(std::chrono::system_clock::now()); }

}  // namespace tw_proto::reality
