#pragma once
// The node's two certificates: the REALITY one (an Ed25519 key, its signature bytes
// replaced per connection by the HMAC of the auth key) and the decoy's ordinary one.

#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "test_node/crypto.h"
#include "tw/result.h"

namespace test_node {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

class RealityCertificate {
 public:
  static tw::Result<RealityCertificate> create();
  // The DER certificate whose last 64 bytes are HMAC-SHA512(auth key, public key),
  // with one bit flipped when `wrong` is set.
  Bytes for_auth_key(ByteView auth_key, bool wrong) const;
  // An Ed25519 signature over `message`.
  std::optional<Bytes> sign(ByteView message) const;
  const Key32& public_key() const { return public_key_; }

 private:
  Pkey key_;
  Key32 public_key_{};
  Bytes der_;
};

struct DecoyIdentity {
  Pkey key;
  X509Ptr cert;
  std::string pem;
};
// A self-signed P-256 certificate for `common_name`, valid from yesterday for a year.
tw::Result<DecoyIdentity> make_decoy_identity(const std::string& common_name);

}  // namespace test_node
