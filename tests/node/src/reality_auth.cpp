#include "test_node/reality_auth.h"

#include <algorithm>
#include <cstring>

namespace test_node {

const char* auth_failure_text(AuthFailure f) {
  switch (f) {
    case AuthFailure::None: return "ok";
    case AuthFailure::NoTls13: return "TLS 1.3 not offered";
    case AuthFailure::NoX25519Share: return "no X25519 key share";
    case AuthFailure::BadSessionIdLength: return "session id is not 32 bytes";
    case AuthFailure::BadPeerKey: return "unusable client key share";
    case AuthFailure::SealOpen: return "session id does not open";
    case AuthFailure::Version: return "wrong version bytes";
    case AuthFailure::Time: return "time outside the window";
    case AuthFailure::ShortId: return "unknown short id";
    case AuthFailure::ServerName: return "unknown server name";
  }
  return "?";
}

Key32 reality_auth_key(ByteView client_random, ByteView shared) {
  Bytes prk = hmac(Hash::Sha256, client_random.subspan(0, 20), shared);
  static const std::uint8_t info[] = {'R', 'E', 'A', 'L', 'I', 'T', 'Y'};
  Bytes key = hkdf_expand(Hash::Sha256, prk, info, 32);
  Key32 out{};
  std::copy(key.begin(), key.end(), out.begin());
  return out;
}

Bytes hello_with_zero_session_id(const ClientHelloInfo& hello) {
  Bytes aad = hello.message;
  std::fill_n(aad.begin() + static_cast<std::ptrdiff_t>(hello.session_id_offset),
              hello.session_id.size(), 0);
  return aad;
}

AuthOutcome authenticate(const ClientHelloInfo& hello, const AuthConfig& config,
                         std::uint32_t now_unix) {
  AuthOutcome out;
  auto fail = [&](AuthFailure f) {
    out.failure = f;
    return out;
  };
  if (!hello.offers_tls13) return fail(AuthFailure::NoTls13);
  if (!hello.x25519_share) return fail(AuthFailure::NoX25519Share);
  if (hello.session_id.size() != 32 || hello.random.size() != 32)
    return fail(AuthFailure::BadSessionIdLength);
  auto shared = x25519_shared(config.private_key, *hello.x25519_share);
  if (!shared) return fail(AuthFailure::BadPeerKey);
  out.auth_key = reality_auth_key(hello.random, *shared);
  ByteView nonce = ByteView(hello.random).subspan(20, 12);
  auto plain = aes_gcm_open(out.auth_key, nonce, hello_with_zero_session_id(hello), hello.session_id);
  if (!plain || plain->size() != 16) return fail(AuthFailure::SealOpen);
  if (std::memcmp(plain->data(), kRealityVersion, 4) != 0) return fail(AuthFailure::Version);
  out.client_time = static_cast<std::uint32_t>(get_u16(*plain, 4)) << 16 | get_u16(*plain, 6);
  if (config.max_time_diff.count() > 0) {
    long long diff = static_cast<long long>(now_unix) - static_cast<long long>(out.client_time);
    if (diff < 0) diff = -diff;
    if (diff > config.max_time_diff.count()) return fail(AuthFailure::Time);
  }
  out.short_id.assign(plain->begin() + 8, plain->end());
  bool known = std::any_of(config.short_ids.begin(), config.short_ids.end(), [&](const Bytes& id) {
    if (id.size() > 8) return false;
    Bytes padded = id;
    padded.resize(8, 0);
    return padded == out.short_id;
  });
  if (!known) return fail(AuthFailure::ShortId);
  if (!config.server_names.empty() &&
      std::find(config.server_names.begin(), config.server_names.end(), hello.server_name) ==
          config.server_names.end())
    return fail(AuthFailure::ServerName);
  return out;
}

}  // namespace test_node
