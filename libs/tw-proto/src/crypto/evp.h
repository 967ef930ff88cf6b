#pragma once
// Algorithms fetched once per process; the fetched objects are immutable and shared.

#include <openssl/evp.h>

#include <cstdlib>

namespace tw_proto::crypto::evp {

inline const EVP_MD* sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}
inline const EVP_MD* sha384() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  return md;
}
inline const EVP_MD* sha512() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  return md;
}
inline const EVP_CIPHER* aes128_gcm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  return cipher;
}
inline const EVP_CIPHER* aes256_gcm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}
inline const EVP_CIPHER* chacha20_poly1305() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return cipher;
}

// libcrypto failing on well-formed input means the process cannot do cryptography at all.
[[noreturn]] inline void fatal() { std::abort(); }
inline void check(int ok) {
  if (ok != 1) fatal();
}

}  // namespace tw_proto::crypto::evp
