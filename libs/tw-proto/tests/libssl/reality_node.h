#pragma once
// libssl as a REALITY node on loopback, for the tests and the benchmarks: a listener,
// certificates made on the spot, and a ClientHello callback that places the REALITY proof
// in the certificate.

#include <cstdint>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "tw_proto/bytes.h"
#include "tw_proto/crypto.h"

namespace tw_proto::testing {

// A listening TCP socket on 127.0.0.1 at a free port, which goes to `port`; -1 on failure.
int listen_loopback(std::uint16_t& port, int backlog = 64);

// A certificate for `subject` signed by `signer` (an Ed25519 signer signs without a
// digest), carrying `extension` under a private OID when given; nullptr when libssl fails.
X509* make_certificate(EVP_PKEY* subject, EVP_PKEY* signer, const Bytes* extension = nullptr);

// The keys of the proof: a certificate for the P-256 key, signed by the Ed25519 key so
// that it ends in a 64-byte signature, carrying a fresh Ed25519 key in an extension; the
// signature is then replaced by HMAC-SHA512(auth key, that key).
struct RealityProof {
  EVP_PKEY* p256 = nullptr;
  EVP_PKEY* ed25519 = nullptr;
  crypto::Key32 node_private{};
};

// For SSL_CTX_set_client_hello_cb, with a RealityProof* as its argument: derives the auth
// key from the ClientHello's X25519 share and installs the certificate that proves it.
int place_reality_certificate(SSL* ssl, int* alert, void* proof);

}  // namespace tw_proto::testing
