#pragma once
// libssl as a REALITY node on loopback, for the tests and the benchmarks: a listener,
// certificates made on the spot, and a ClientHello callback that places the REALITY proof
// in the certificate.

#include <chrono>
#include <cstdint>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "tw_proto/bytes.h"
#include "tw_proto/crypto.h"

namespace tw_proto::testing {

// A listening TCP socket on 127.0.0.1 at a free port, which goes to `port`; -1 on failure.
// Sockets are ints, as SSL_set_fd takes them (on Windows too).
int listen_loopback(std::uint16_t& port, int backlog = 64);
// The next connection to `listener` if one comes within `wait`, with TCP_NODELAY and reads
// that give up after `read_limit` (a stalled client cannot hold the server); -1 otherwise.
int accept_within(int listener, std::chrono::milliseconds wait, std::chrono::milliseconds read_limit);
// Closes a socket of the two above.
void close_socket(int socket);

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
