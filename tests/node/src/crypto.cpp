#include "test_node/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace test_node {
namespace {

const EVP_MD* md_of(Hash h) {
  switch (h) {
    case Hash::Sha256: return EVP_sha256();
    case Hash::Sha384: return EVP_sha384();
    case Hash::Sha512: return EVP_sha512();
  }
  return EVP_sha256();
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

const EVP_CIPHER* gcm_for(std::size_t key_len) {
  if (key_len == 16) return EVP_aes_128_gcm();
  if (key_len == 32) return EVP_aes_256_gcm();
  return nullptr;
}

}  // namespace

std::size_t hash_len(Hash h) { return h == Hash::Sha256 ? 32 : h == Hash::Sha384 ? 48 : 64; }

Bytes digest(Hash h, ByteView data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md_of(h), nullptr);
  out.resize(len);
  return out;
}

Bytes hmac(Hash h, ByteView key, ByteView data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  static const std::uint8_t empty = 0;
  HMAC(md_of(h), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
       data.empty() ? &empty : data.data(), data.size(), out.data(), &len);
  out.resize(len);
  return out;
}

Bytes hkdf_extract(Hash h, ByteView salt, ByteView ikm) {
  Bytes zero_salt;
  if (salt.empty()) {
    zero_salt.assign(hash_len(h), 0);
    salt = zero_salt;
  }
  return hmac(h, salt, ikm);
}

Bytes hkdf_expand(Hash h, ByteView prk, ByteView info, std::size_t len) {
  Bytes out, block;
  for (std::uint8_t counter = 1; out.size() < len; ++counter) {
    Bytes input = block;
    put_bytes(input, info);
    input.push_back(counter);
    block = hmac(h, prk, input);
    put_bytes(out, block);
  }
  out.resize(len);
  return out;
}

Bytes hkdf_expand_label(Hash h, ByteView secret, std::string_view label, ByteView context,
                        std::size_t len) {
  Bytes info;
  put_u16(info, static_cast<unsigned>(len));
  put_u8(info, static_cast<unsigned>(6 + label.size()));
  put_text(info, "tls13 ");
  put_text(info, label);
  put_u8(info, static_cast<unsigned>(context.size()));
  put_bytes(info, context);
  return hkdf_expand(h, secret, info, len);
}

std::optional<Bytes> aes_gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plain) {
  const EVP_CIPHER* cipher = gcm_for(key.size());
  if (!cipher || nonce.size() != 12) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  Bytes out(plain.size() + 16);
  int len = 0, total = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) != 1)
    return std::nullopt;
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(),
                          static_cast<int>(plain.size())) != 1)
      return std::nullopt;
    total = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return std::nullopt;
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + total) != 1)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(total) + 16);
  return out;
}

std::optional<Bytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
  const EVP_CIPHER* cipher = gcm_for(key.size());
  if (!cipher || nonce.size() != 12 || sealed.size() < 16) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  std::size_t body = sealed.size() - 16;
  Bytes out(body + 16);
  int len = 0, total = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) != 1)
    return std::nullopt;
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  if (body > 0) {
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(body)) != 1)
      return std::nullopt;
    total = len;
  }
  Bytes tag(sealed.end() - 16, sealed.end());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1) return std::nullopt;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(total + len));
  return out;
}

X25519Pair x25519_generate() {
  X25519Pair pair{};
  RAND_bytes(pair.private_key.data(), 32);
  pair.public_key = *x25519_public(pair.private_key);
  return pair;
}

std::optional<Key32> x25519_public(ByteView private_key) {
  if (private_key.size() != 32) return std::nullopt;
  std::unique_ptr<EVP_PKEY, CtxFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32));
  if (!key) return std::nullopt;
  Key32 out{};
  std::size_t len = 32;
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != 32) return std::nullopt;
  return out;
}

std::optional<Key32> x25519_shared(ByteView private_key, ByteView peer_public) {
  if (private_key.size() != 32 || peer_public.size() != 32) return std::nullopt;
  std::unique_ptr<EVP_PKEY, CtxFree> own(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32));
  std::unique_ptr<EVP_PKEY, CtxFree> peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), 32));
  if (!own || !peer) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  Key32 out{};
  std::size_t len = 32;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != 32)
    return std::nullopt;
  std::uint8_t any = 0;
  for (auto b : out) any |= b;
  if (any == 0) return std::nullopt;
  return out;
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  if (n > 0) RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

bool equal_constant_time(ByteView a, ByteView b) {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace test_node
