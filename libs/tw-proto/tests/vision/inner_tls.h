#pragma once
// Real inner TLS handshakes from libssl, run over memory BIOs: the bytes a user's own
// TLS client and server put inside the tunnel. Header-only so any test can use it.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

#include "tw_proto/bytes.h"

namespace tw_proto::testing {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// A throwaway P-256 key with a self-signed certificate for "inner.test".
inline void use_self_signed(SSL_CTX* ctx) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("inner.test"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    throw std::runtime_error("inner TLS: certificate");
  }
  X509_free(cert);
  EVP_PKEY_free(key);
}

// TLS 1.3 with the given suite, or TLS 1.2 with an ECDHE-AES-GCM suite.
inline SslCtxPtr inner_server_ctx(bool tls13, const char* suite = "TLS_AES_128_GCM_SHA256") {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  use_self_signed(ctx.get());
  if (tls13) {
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx.get(), suite);
  } else {
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
  }
  return ctx;
}

inline SslCtxPtr inner_client_ctx() {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  return ctx;
}

// One side of an inner connection whose transport is two memory BIOs.
class MemorySsl {
 public:
  MemorySsl(SSL_CTX* ctx, bool server) : ssl_(SSL_new(ctx)) {
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_.get(), in_, out_);
    if (server) {
      SSL_set_accept_state(ssl_.get());
    } else {
      SSL_set_connect_state(ssl_.get());
      SSL_set_tlsext_host_name(ssl_.get(), "inner.test");
    }
  }

  SSL* ssl() { return ssl_.get(); }
  // Handshake progress; true once it is complete.
  bool step() { return SSL_do_handshake(ssl_.get()) == 1; }
  void receive(ByteView bytes) { BIO_write(in_, bytes.data(), static_cast<int>(bytes.size())); }
  // What the side wants to send now.
  Bytes take_output() {
    Bytes out(static_cast<std::size_t>(BIO_ctrl_pending(out_)));
    if (!out.empty()) BIO_read(out_, out.data(), static_cast<int>(out.size()));
    return out;
  }
  void write(ByteView bytes) {
    if (SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size())) {
      throw std::runtime_error("inner TLS: write");
    }
  }
  // Whatever application data is readable now.
  Bytes read_available() {
    Bytes out;
    std::uint8_t buffer[16384];
    for (;;) {
      const int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }

 private:
  SslPtr ssl_;
  BIO* in_;
  BIO* out_;
};

// The first flights of an inner handshake: the ClientHello and the server's answer
// (ServerHello first).
struct InnerFlights {
  Bytes client_hello;
  Bytes server_flight;
};

inline InnerFlights inner_flights(bool tls13, const char* suite = "TLS_AES_128_GCM_SHA256") {
  SslCtxPtr server_ctx = inner_server_ctx(tls13, suite);
  SslCtxPtr client_ctx = inner_client_ctx();
  MemorySsl client(client_ctx.get(), false);
  MemorySsl server(server_ctx.get(), true);
  client.step();
  InnerFlights flights;
  flights.client_hello = client.take_output();
  server.receive(flights.client_hello);
  server.step();
  flights.server_flight = server.take_output();
  return flights;
}

}  // namespace tw_proto::testing
