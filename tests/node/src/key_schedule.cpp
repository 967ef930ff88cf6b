#include "test_node/key_schedule.h"

namespace test_node {

std::optional<Suite> suite_of(std::uint16_t id) {
  if (id == 0x1301) return Suite{0x1301, Hash::Sha256, 16};
  if (id == 0x1302) return Suite{0x1302, Hash::Sha384, 32};
  return std::nullopt;
}

TrafficKeys traffic_keys(const Suite& suite, Bytes secret) {
  TrafficKeys keys;
  keys.key = hkdf_expand_label(suite.hash, secret, "key", {}, suite.key_len);
  keys.iv = hkdf_expand_label(suite.hash, secret, "iv", {}, 12);
  keys.secret = std::move(secret);
  return keys;
}

static Bytes derived_salt(const Suite& suite, ByteView secret) {
  return hkdf_expand_label(suite.hash, secret, "derived", digest(suite.hash, {}),
                           hash_len(suite.hash));
}

HandshakeSecrets handshake_secrets(const Suite& suite, ByteView shared, ByteView transcript) {
  std::size_t l = hash_len(suite.hash);
  Bytes zeros(l, 0);
  Bytes early = hkdf_extract(suite.hash, zeros, zeros);
  HandshakeSecrets out;
  out.handshake_secret = hkdf_extract(suite.hash, derived_salt(suite, early), shared);
  Bytes th = digest(suite.hash, transcript);
  out.client = traffic_keys(suite, hkdf_expand_label(suite.hash, out.handshake_secret,
                                                      "c hs traffic", th, l));
  out.server = traffic_keys(suite, hkdf_expand_label(suite.hash, out.handshake_secret,
                                                      "s hs traffic", th, l));
  return out;
}

ApplicationSecrets application_secrets(const Suite& suite, ByteView handshake_secret,
                                       ByteView transcript) {
  std::size_t l = hash_len(suite.hash);
  Bytes zeros(l, 0);
  Bytes master = hkdf_extract(suite.hash, derived_salt(suite, handshake_secret), zeros);
  Bytes th = digest(suite.hash, transcript);
  ApplicationSecrets out;
  out.client = traffic_keys(suite, hkdf_expand_label(suite.hash, master, "c ap traffic", th, l));
  out.server = traffic_keys(suite, hkdf_expand_label(suite.hash, master, "s ap traffic", th, l));
  return out;
}

Bytes finished_verify_data(const Suite& suite, ByteView traffic_secret, ByteView transcript) {
  Bytes key = hkdf_expand_label(suite.hash, traffic_secret, "finished", {}, hash_len(suite.hash));
  return hmac(suite.hash, key, digest(suite.hash, transcript));
}

}  // namespace test_node
