#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "evp.h"
#include "tw_proto/crypto.h"

namespace tw_proto::crypto {
namespace {

// RFC 7748 clamping; libcrypto clamps as well, doing it here keeps the rule visible.
Key32 clamp(const Key32& secret) {
  Key32 out = secret;
  out[0] &= 0xF8;
  out[31] &= 0x3F;
  out[31] |= 0x40;
  return out;
}

}  // namespace

struct X25519Key::Pkey {
  EVP_PKEY* key;
  ~Pkey() { EVP_PKEY_free(key); }
};

X25519Key::X25519Key(const Key32& secret) {
  const Key32 scalar = clamp(secret);
  key_.reset(new Pkey{EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size())});
  if (!key_->key) evp::fatal();
  std::size_t length = public_.size();
  evp::check(EVP_PKEY_get_raw_public_key(key_->key, public_.data(), &length));
}

X25519Key::X25519Key(X25519Key&&) noexcept = default;
X25519Key& X25519Key::operator=(X25519Key&&) noexcept = default;
X25519Key::~X25519Key() = default;

std::expected<Key32, CryptoError> X25519Key::shared(const Key32& peer_public) const {
  Pkey peer{EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size())};
  if (!peer.key) evp::fatal();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_->key, nullptr);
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

Key32 x25519_public(const Key32& secret) { return X25519Key(secret).public_key(); }

std::expected<Key32, CryptoError> x25519_shared(const Key32& secret, const Key32& peer_public) {
  return X25519Key(secret).shared(peer_public);
}

}  // namespace tw_proto::crypto
