/*
 * Builds short-lived certificates and, from libssl's ClientHello callback, installs one whose
 * signature field holds a MAC. The callback combines the client's X25519 share with the node's
 * private key, turns the result into an auth key with HKDF, and uses that key to MAC 32 fresh
 * random bytes carried in a certificate extension. A return of SSL_CLIENT_HELLO_ERROR ends the
 * handshake. Nothing is kept between calls: the keys come in through the RealityProof, which has
 * to outlive the SSL_CTX that points to it.
 */
#include "libssl/reality_node.h"

#include <openssl/x509v3.h>

#include <algorithm>

namespace tw_proto::testing {

X509* make_certificate(EVP_PKEY* subject, EVP_PKEY* signer, const Bytes* extension) {
  X509* x = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, the version that permits extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("www.example.com"), -1,
                             -1, 0);
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, subject);
  if (extension) {
    ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.55555.7", 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, extension->data(), static_cast<int>(extension->size()));
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(oid);
  }
  // Ed25519 hashes internally and libssl rejects a digest for it. Signing comes last because the
  // signature covers every field set above.
  const EVP_MD* md = EVP_PKEY_get_id(signer) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  if (X509_sign(x, signer, md) <= 0) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

int place_reality_certificate(SSL* ssl, int* alert, void* arg) {
  const auto* proof = static_cast<const RealityProof*>(arg);
  *alert = SSL_AD_INTERNAL_ERROR;
  const unsigned char* random = nullptr;
  if (SSL_client_hello_get0_random(ssl, &random) != 32) return SSL_CLIENT_HELLO_ERROR;
  const unsigned char* share = nullptr;
  std::size_t share_len = 0;
  if (SSL_client_hello_get0_ext(ssl, 0x0033, &share, &share_len) != 1) return SSL_CLIENT_HELLO_ERROR;
  crypto::Key32 client_public{};
  bool found = false;
  // Starts past the 2-byte list length and steps over entries of a 4-byte header plus their key. A
  // 1-byte entry at offset 2 puts the next at 7, where an X25519 entry needs 36 bytes and so ends
  // at 43.
  for (std::size_t at = 2; at + 4 <= share_len;) {
    const unsigned group = share[at] << 8 | share[at + 1], len = share[at + 2] << 8 | share[at + 3];
    if (group == 0x001D && len == 32 && at + 36 <= share_len) {
      std::copy_n(share + at + 4, 32, client_public.begin());
      found = true;
    }
    at += 4 + len;
  }
  if (!found) return SSL_CLIENT_HELLO_ERROR;
  const auto shared = crypto::x25519_shared(proof->node_private, client_public);
  if (!shared) return SSL_CLIENT_HELLO_ERROR;
  // The first 20 bytes of the client random are the salt, so the auth key differs for each hello.
  const Bytes prk = crypto::hkdf_extract(crypto::HashKind::Sha256, ByteView(random, 20), *shared);
  const Bytes auth = crypto::hkdf_expand(crypto::HashKind::Sha256, prk, as_bytes("REALITY"), 32);

  Bytes ed_key(32);
  crypto::random_bytes(ed_key);
  // The Ed25519 key as a SubjectPublicKeyInfo: a fixed 12-byte prefix, then the key.
  Bytes spki = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
  const std::size_t prefix = spki.size();
  spki.resize(prefix + ed_key.size());
  std::copy(ed_key.begin(), ed_key.end(), spki.begin() + static_cast<std::ptrdiff_t>(prefix));
  X509* cert = make_certificate(proof->p256, proof->ed25519, &spki);
  if (!cert) return SSL_CLIENT_HELLO_ERROR;
  unsigned char* der = nullptr;
  const int der_len = i2d_X509(cert, &der);
  X509_free(cert);
  if (der_len <= 0) return SSL_CLIENT_HELLO_ERROR;
  Bytes bytes(der, der + der_len);
  OPENSSL_free(der);
  // The certificate must end in the Ed25519 signature's BIT STRING for the MAC to take its place.
  if (bytes.size() < 67 || bytes[bytes.size() - 67] != 0x03 || bytes[bytes.size() - 66] != 0x41)
    return SSL_CLIENT_HELLO_ERROR;
  const auto mac = crypto::hmac_sha512(auth, ed_key);
  // An HMAC-SHA512 is 64 bytes, exactly the size of the Ed25519 signature it overwrites, so the
  // DER lengths around it stay valid.
  std::copy(mac.begin(), mac.end(), bytes.end() - 64);
  const unsigned char* p = bytes.data();
  X509* proved = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
  // The session takes its own reference to the certificate, which is why it can be freed below.
  // The certificate goes in before the key so that libssl can match the two.
  const bool ok = proved && SSL_use_certificate(ssl, proved) == 1 && SSL_use_PrivateKey(ssl, proof->p256) == 1;
  X509_free(proved);
  return ok ? SSL_CLIENT_HELLO_SUCCESS : SSL_CLIENT_HELLO_ERROR;
}

}  // namespace tw_proto::testing
