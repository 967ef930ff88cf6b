#include <openssl/evp.h>

#include <climits>

#include "evp.h"
#include "tw_proto/crypto.h"

namespace tw_proto::crypto {

// One context per direction, keyed once; each operation only sets the nonce.
struct Aead::State {
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  ~State() {
    EVP_CIPHER_CTX_free(seal);
    EVP_CIPHER_CTX_free(open);
  }
};

Aead::Aead(Kind kind, std::unique_ptr<State> state) : kind_(kind), state_(std::move(state)) {}
Aead::Aead(Aead&&) noexcept = default;
Aead& Aead::operator=(Aead&&) noexcept = default;
Aead::~Aead() = default;

std::size_t Aead::key_length(Kind kind) { return kind == Kind::Aes128Gcm ? 16 : 32; }

std::expected<Aead, CryptoError> Aead::create(ByteView key) {
  if (key.size() == 16) return create(Kind::Aes128Gcm, key);
  if (key.size() == 32) return create(Kind::Aes256Gcm, key);
  return std::unexpected(CryptoError::bad_key_length(key.size()));
}

std::expected<Aead, CryptoError> Aead::create(Kind kind, ByteView key) {
  if (key.size() != key_length(kind)) return std::unexpected(CryptoError::bad_key_length(key.size()));
  const EVP_CIPHER* cipher = kind == Kind::Aes128Gcm   ? evp::aes128_gcm()
                             : kind == Kind::Aes256Gcm ? evp::aes256_gcm()
                                                       : evp::chacha20_poly1305();
  if (!cipher) evp::fatal();
  auto state = std::make_unique<State>();
  if (!state->seal || !state->open) evp::fatal();
  // Both AEADs take the 12-byte nonce that is their default; only the key is set here.
  evp::check(EVP_EncryptInit_ex2(state->seal, cipher, key.data(), nullptr, nullptr));
  evp::check(EVP_DecryptInit_ex2(state->open, cipher, key.data(), nullptr, nullptr));
  return Aead(kind, std::move(state));
}

std::expected<void, CryptoError> Aead::seal_into(Bytes& out, const Nonce& nonce, ByteView aad,
                                                 ByteView plaintext) const {
  // GCM's own limit is 2^36 - 32 bytes (ChaCha20-Poly1305's is higher); libcrypto takes
  // int lengths, which is lower.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kTagLen || aad.size() > INT_MAX)
    return std::unexpected(CryptoError::seal_failed());
  EVP_CIPHER_CTX* ctx = state_->seal;
  evp::check(EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr));
  int length = 0;
  if (!aad.empty()) evp::check(EVP_EncryptUpdate(ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())));
  const std::size_t start = out.size();
  out.resize(start + plaintext.size() + kTagLen);
  std::uint8_t* dst = out.data() + start;
  if (!plaintext.empty())
    evp::check(EVP_EncryptUpdate(ctx, dst, &length, plaintext.data(), static_cast<int>(plaintext.size())));
  int tail = 0;
  evp::check(EVP_EncryptFinal_ex(ctx, dst + plaintext.size(), &tail));
  evp::check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagLen), dst + plaintext.size()));
  return {};
}

std::expected<Bytes, CryptoError> Aead::seal(const Nonce& nonce, ByteView aad, ByteView plaintext) const {
  Bytes out;
  out.reserve(plaintext.size() + kTagLen);
  auto sealed = seal_into(out, nonce, aad, plaintext);
  if (!sealed) return std::unexpected(sealed.error());
  return out;
}

std::expected<Bytes, CryptoError> Aead::open(const Nonce& nonce, ByteView aad, ByteView sealed) const {
  if (sealed.size() < kTagLen || sealed.size() > INT_MAX || aad.size() > INT_MAX)
    return std::unexpected(CryptoError::aead_auth());
  const std::size_t body = sealed.size() - kTagLen;
  EVP_CIPHER_CTX* ctx = state_->open;
  evp::check(EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr));
  int length = 0;
  if (!aad.empty()) evp::check(EVP_DecryptUpdate(ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())));
  Bytes out(body);
  if (body > 0) evp::check(EVP_DecryptUpdate(ctx, out.data(), &length, sealed.data(), static_cast<int>(body)));
  std::uint8_t tag[kTagLen];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end(), tag);
  evp::check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagLen), tag));
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx, out.data() + body, &tail) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(CryptoError::aead_auth());
  }
  return out;
}

std::expected<Bytes, CryptoError> aead_seal(ByteView plaintext, ByteView key, const Nonce& nonce, ByteView aad) {
  auto aead = Aead::create(key);
  if (!aead) return std::unexpected(aead.error());
  return aead->seal(nonce, aad, plaintext);
}

}  // namespace tw_proto::crypto
