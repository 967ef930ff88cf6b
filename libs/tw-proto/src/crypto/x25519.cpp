#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "evp.h"
#include "tw_proto/crypto.h"

namespace tw_proto::crypto {
namespace {

struct Pkey {
  EVP_PKEY* key;
  ~Pkey() { EVP_PKEY_free(key); }
};

// RFC 7748 clamping; libcrypto clamps as well, doing it here keeps the rule visible.
Key32 clamp(const Key32& secret) {
  Key32 out = secret;
  out[0] &= 0xF8;
  out[31] &= 0x3F;
  out[31] |= 0x40;
  return out;
}

}  // namespace

Key32 x25519_public(const Key32& secret) {
  const Key32 scalar = clamp(secret);
  Pkey key{EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size())};
  if (!key.key) evp::fatal();
  Key32 out;
  std::size_t length = out.size();
  evp::check(EVP_PKEY_get_raw_public_key(key.key, out.data(), &length));
  return out;
}

std::expected<Key32, CryptoError> x25519_shared(const Key32& secret, const Key32& peer_public) {
  const Key32 scalar = clamp(secret);
  Pkey own{EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size())};
  Pkey peer{EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size())};
  if (!own.key || !peer.key) evp::fatal();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own.key, nullptr);
  if (!ctx) evp::fatal();
  Key32 out{};
  std::size_t length = out.size();
  const bool derived = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer.key) == 1 &&
                       EVP_PKEY_derive(ctx, out.data(), &length) == 1 && length == out.size();
  EVP_PKEY_CTX_free(ctx);
  // libcrypto refuses an all-zero result itself; check it here too so that no other
  // provider can let one through.
  static const Key32 zeros{};
  if (!derived || CRYPTO_memcmp(out.data(), zeros.data(), out.size()) == 0) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(CryptoError::zero_shared_secret());
  }
  return out;
}

}  // namespace tw_proto::crypto
