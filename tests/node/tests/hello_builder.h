#pragma once
// Builds ClientHellos by hand for the node's tests, and seals one the way a REALITY
// client does: the session id carries version, time and short id under AES-256-GCM
// keyed by the auth key, with the hello (session id zeroed) as associated data.

#include <algorithm>

#include "test_node/crypto.h"
#include "test_node/reality_auth.h"

namespace test_node::testing {

struct HelloFields {
  Bytes random = random_bytes(32);
  Bytes session_id = Bytes(32, 0);
  std::optional<Key32> x25519_public;  // absent: no X25519 share
  std::string server_name = "www.example.com";
  std::vector<std::uint16_t> suites = {0x1301, 0x1302, 0x1303};
  bool tls13 = true;  // supported_versions names TLS 1.3
};

inline Bytes build_hello(const HelloFields& s) {
  Bytes body;
  put_u16(body, 0x0303);
  put_bytes(body, s.random);
  put_u8(body, static_cast<unsigned>(s.session_id.size()));
  put_bytes(body, s.session_id);
  put_u16(body, static_cast<unsigned>(s.suites.size() * 2));
  for (auto suite : s.suites) put_u16(body, suite);
  put_bytes(body, Bytes{0x01, 0x00});
  Bytes exts;
  auto ext = [&](unsigned type, const Bytes& data) {
    put_u16(exts, type);
    put_u16(exts, static_cast<unsigned>(data.size()));
    put_bytes(exts, data);
  };
  ext(0x0a0a, {});  // a GREASE extension, as browsers send
  Bytes sni;
  put_u16(sni, static_cast<unsigned>(s.server_name.size() + 3));
  put_u8(sni, 0);
  put_u16(sni, static_cast<unsigned>(s.server_name.size()));
  put_text(sni, s.server_name);
  ext(0x0000, sni);
  ext(0x000a, Bytes{0x00, 0x06, 0x1a, 0x1a, 0x00, 0x1d, 0x00, 0x17});
  ext(0x000d, Bytes{0x00, 0x04, 0x04, 0x03, 0x08, 0x07});
  Bytes shares;
  put_bytes(shares, Bytes{0x1a, 0x1a, 0x00, 0x01, 0x00});  // GREASE share first
  if (s.x25519_public) {
    put_u16(shares, 0x001d);
    put_u16(shares, 32);
    put_bytes(shares, *s.x25519_public);
  }
  Bytes ks;
  put_u16(ks, static_cast<unsigned>(shares.size()));
  put_bytes(ks, shares);
  ext(0x0033, ks);
  if (s.tls13) ext(0x002b, Bytes{0x04, 0x03, 0x04, 0x03, 0x03});
  else ext(0x002b, Bytes{0x02, 0x03, 0x03});
  put_u16(body, static_cast<unsigned>(exts.size()));
  put_bytes(body, exts);
  Bytes msg;
  put_u8(msg, 1);
  put_u24(msg, body.size());
  put_bytes(msg, body);
  return msg;
}

inline Bytes wrap_record(const Bytes& hello) {
  Bytes rec{0x16, 0x03, 0x01};
  put_u16(rec, static_cast<unsigned>(hello.size()));
  put_bytes(rec, hello);
  return rec;
}

struct SealedHello {
  Bytes message;  // the handshake message with the sealed session id
  Key32 auth_key{};
  X25519Pair client_key;
};

struct SealInputs {
  Key32 node_public{};
  Bytes short_id;
  std::uint32_t unix_time = 0;
  std::array<std::uint8_t, 4> version = {0x1A, 0x01, 0x12, 0x00};
  std::string server_name = "www.example.com";
};

inline SealedHello seal_hello(const SealInputs& in) {
  SealedHello out;
  out.client_key = x25519_generate();
  HelloFields fields;
  fields.x25519_public = out.client_key.public_key;
  fields.server_name = in.server_name;
  Bytes clear = build_hello(fields);
  Bytes plain(in.version.begin(), in.version.end());
  put_u16(plain, in.unix_time >> 16);
  put_u16(plain, in.unix_time & 0xffff);
  Bytes sid = in.short_id;
  sid.resize(8, 0);
  put_bytes(plain, sid);
  auto shared = x25519_shared(out.client_key.private_key, in.node_public);
  Bytes prk = hmac(Hash::Sha256, ByteView(fields.random).subspan(0, 20), *shared);
  static const std::uint8_t info[] = {'R', 'E', 'A', 'L', 'I', 'T', 'Y'};
  Bytes key = hkdf_expand(Hash::Sha256, prk, info, 32);
  std::copy(key.begin(), key.end(), out.auth_key.begin());
  auto sealed = aes_gcm_seal(key, ByteView(fields.random).subspan(20, 12), clear, plain);
  fields.session_id = *sealed;
  out.message = build_hello(fields);
  return out;
}

inline std::uint32_t unix_now() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace test_node::testing
