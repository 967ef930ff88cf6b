#include "tw_proto/tls/key_schedule.h"

#include <algorithm>

namespace tw_proto::tls {
namespace {

crypto::Nonce to_nonce(const Bytes& bytes) {
  crypto::Nonce out{};
  std::copy_n(bytes.begin(), out.size(), out.begin());
  return out;
}

}  // namespace

std::optional<SuiteParams> SuiteParams::of(std::uint16_t suite) {
  using Kind = crypto::Aead::Kind;
  if (suite == 0x1301) return SuiteParams{suite, 16, false, Kind::Aes128Gcm};
  if (suite == 0x1302) return SuiteParams{suite, 32, true, Kind::Aes256Gcm};
  if (suite == 0x1303) return SuiteParams{suite, 32, false, Kind::ChaCha20Poly1305};
  return std::nullopt;
}

TrafficKeys derive_traffic_keys(const SuiteParams& s, ByteView secret) {
  return {crypto::hkdf_expand_label(s.hash(), secret, "key", {}, s.key_len),
          to_nonce(crypto::hkdf_expand_label(s.hash(), secret, "iv", {}, 12))};
}

HandshakeKeys handshake_keys(const SuiteParams& s, ByteView shared_secret, ByteView transcript) {
  const auto h = s.hash();
  const Bytes zeros(s.hash_len(), 0);
  const Bytes early = crypto::hkdf_extract(h, ByteView(zeros), zeros);
  const Bytes salt = crypto::hkdf_expand_label(h, early, "derived", crypto::hash(h, {}), s.hash_len());
  HandshakeKeys keys;
  keys.handshake_secret = crypto::hkdf_extract(h, ByteView(salt), shared_secret);
  const Bytes th = crypto::hash(h, transcript);
  keys.client_traffic_secret = crypto::hkdf_expand_label(h, keys.handshake_secret, "c hs traffic", th, s.hash_len());
  keys.server_traffic_secret = crypto::hkdf_expand_label(h, keys.handshake_secret, "s hs traffic", th, s.hash_len());
  auto client = derive_traffic_keys(s, keys.client_traffic_secret);
  auto server = derive_traffic_keys(s, keys.server_traffic_secret);
  keys.client_key = std::move(client.key);
  keys.client_iv = client.iv;
  keys.server_key = std::move(server.key);
  keys.server_iv = server.iv;
  return keys;
}

Bytes derive_master_secret(const SuiteParams& s, ByteView handshake_secret) {
  const auto h = s.hash();
  const Bytes salt = crypto::hkdf_expand_label(h, handshake_secret, "derived", crypto::hash(h, {}), s.hash_len());
  return crypto::hkdf_extract(h, ByteView(salt), Bytes(s.hash_len(), 0));
}

ApplicationKeys application_keys(const SuiteParams& s, ByteView handshake_secret, ByteView transcript) {
  const auto h = s.hash();
  const Bytes master = derive_master_secret(s, handshake_secret);
  const Bytes th = crypto::hash(h, transcript);
  auto client = derive_traffic_keys(s, crypto::hkdf_expand_label(h, master, "c ap traffic", th, s.hash_len()));
  auto server = derive_traffic_keys(s, crypto::hkdf_expand_label(h, master, "s ap traffic", th, s.hash_len()));
  return {std::move(client.key), std::move(server.key), client.iv, server.iv};
}

Bytes finished_verify_data(const SuiteParams& s, ByteView traffic_secret, ByteView transcript) {
  const Bytes key = crypto::hkdf_expand_label(s.hash(), traffic_secret, "finished", {}, s.hash_len());
  return crypto::hmac(s.hash(), key, crypto::hash(s.hash(), transcript));
}

}  // namespace tw_proto::tls
