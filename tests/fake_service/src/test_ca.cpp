#include "fake_service/test_ca.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace fake_service {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

std::unexpected<tw::Error> ossl_fail(const std::string& what) {
  char buf[256] = {};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return tw::fail(tw::Error(buf).context(what));
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

bool add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `common_name`, without extensions and unsigned.
tw::Result<Cert> new_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  Cert cert(X509_new());
  if (!cert) return ossl_fail("make a certificate");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  if (X509_set_pubkey(cert.get(), key) != 1) return ossl_fail("set the certificate key");
  return cert;
}

tw::Result<Pkey> new_key() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return ossl_fail("generate a P-256 key");
  return key;
}

tw::Result<Pkey> read_key(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return ossl_fail("read the CA key");
  return key;
}

tw::Result<Cert> read_cert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return ossl_fail("read the CA certificate");
  return cert;
}

std::string cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio.get());
}

}  // namespace

tw::Result<TestCa> TestCa::create(const std::string& common_name) {
  auto key = TW_TRY(new_key());
  auto cert = TW_TRY(new_cert(key.get(), common_name, nullptr));
  if (!add_ext(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !add_ext(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_ext(cert.get(), cert.get(), NID_subject_key_identifier, "hash")) {
    return ossl_fail("add the CA extensions");
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return ossl_fail("sign the CA certificate");
  TestCa ca;
  ca.cert_pem_ = cert_pem(cert.get());
  ca.key_pem_ = key_pem(key.get());
  return ca;
}

tw::Result<TestCa> TestCa::from_pem(std::string cert_pem_text, std::string key_pem_text) {
  auto key = TW_TRY(read_key(key_pem_text));
  auto cert = TW_TRY(read_cert(cert_pem_text));
  if (X509_check_private_key(cert.get(), key.get()) != 1) return ossl_fail("match the CA key to its certificate");
  TestCa ca;
  ca.cert_pem_ = std::move(cert_pem_text);
  ca.key_pem_ = std::move(key_pem_text);
  return ca;
}

tw::Result<Identity> TestCa::issue(const std::string& common_name, const std::vector<std::string>& ip_addresses,
                                   const std::vector<std::string>& dns_names) const {
  auto ca_key = TW_TRY(read_key(key_pem_));
  auto ca_cert = TW_TRY(read_cert(cert_pem_));
  auto key = TW_TRY(new_key());
  auto cert = TW_TRY(new_cert(key.get(), common_name, ca_cert.get()));
  std::string san;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  for (const auto& dns : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  if (!add_ext(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_ext(cert.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature") ||
      !add_ext(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth") ||
      !add_ext(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid") ||
      (!san.empty() && !add_ext(cert.get(), ca_cert.get(), NID_subject_alt_name, san))) {
    return ossl_fail("add the server certificate extensions");
  }
  if (X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) return ossl_fail("sign the server certificate");
  return Identity{cert_pem(cert.get()), key_pem(key.get())};
}

}  // namespace fake_service
