#include "certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace test_node {
namespace {

X509Ptr self_signed(EVP_PKEY* key, const std::string& common_name, const EVP_MD* md) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);
  Bytes serial = random_bytes(8);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key);
  if (X509_sign(cert.get(), key, md) <= 0) return nullptr;
  return cert;
}

}  // namespace

tw::Result<RealityCertificate> RealityCertificate::create() {
  RealityCertificate out;
  out.key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!out.key_) return tw::fail("generate the Ed25519 key");
  std::size_t len = 32;
  EVP_PKEY_get_raw_public_key(out.key_.get(), out.public_key_.data(), &len);
  X509Ptr cert = self_signed(out.key_.get(), "node.test", nullptr);
  if (!cert) return tw::fail("sign the REALITY certificate");
  int der_len = i2d_X509(cert.get(), nullptr);
  out.der_.resize(static_cast<std::size_t>(der_len));
  unsigned char* p = out.der_.data();
  i2d_X509(cert.get(), &p);
  // The signature is a 65-byte BIT STRING at the very end; its 64 bytes get replaced.
  if (out.der_.size() < 67 || out.der_[out.der_.size() - 67] != 0x03 ||
      out.der_[out.der_.size() - 66] != 0x41 || out.der_[out.der_.size() - 65] != 0x00)
    return tw::fail("unexpected certificate layout");
  return out;
}

Bytes RealityCertificate::for_auth_key(ByteView auth_key, bool wrong) const {
  Bytes der = der_;
  Bytes mac = hmac(Hash::Sha512, auth_key, public_key_);
  if (wrong) mac[0] ^= 0x01;
  std::copy(mac.begin(), mac.end(), der.end() - 64);
  return der;
}

std::optional<Bytes> RealityCertificate::sign(ByteView message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Bytes sig(64);
  std::size_t len = sig.size();
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()) == 1 &&
            EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  sig.resize(len);
  return sig;
}

tw::Result<DecoyIdentity> make_decoy_identity(const std::string& common_name) {
  DecoyIdentity out;
  out.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!out.key) return tw::fail("generate the decoy key");
  out.cert = self_signed(out.key.get(), common_name, EVP_sha256());
  if (!out.cert) return tw::fail("sign the decoy certificate");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, out.cert.get());
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  out.pem.assign(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace test_node
