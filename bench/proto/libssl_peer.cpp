#include "libssl_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace bench_proto {
namespace {

using tw_proto::Bytes;
using tw_proto::ByteView;
namespace crypto = tw_proto::crypto;

X509* certificate(EVP_PKEY* subject, EVP_PKEY* signer, const Bytes* extension) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench.test"), -1, -1, 0);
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
  X509_sign(x, signer, EVP_PKEY_get_id(signer) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256());
  return x;
}

int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 64);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

struct LibsslRealityServer::Ctx {
  SSL_CTX* ssl = nullptr;
  EVP_PKEY* p256 = nullptr;
  EVP_PKEY* ed25519 = nullptr;
};

namespace {

struct ProofArg {
  EVP_PKEY* p256;
  EVP_PKEY* ed25519;
  crypto::Key32 node_private;
};

int place_proof(SSL* ssl, int* alert, void* arg) {
  const auto* p = static_cast<const ProofArg*>(arg);
  *alert = SSL_AD_INTERNAL_ERROR;
  const unsigned char* random = nullptr;
  const unsigned char* share = nullptr;
  std::size_t share_len = 0;
  if (SSL_client_hello_get0_random(ssl, &random) != 32 || SSL_client_hello_get0_ext(ssl, 0x0033, &share, &share_len) != 1)
    return SSL_CLIENT_HELLO_ERROR;
  crypto::Key32 client_public{};
  bool found = false;
  for (std::size_t at = 2; at + 4 <= share_len;) {
    const unsigned group = share[at] << 8 | share[at + 1], len = share[at + 2] << 8 | share[at + 3];
    if (group == 0x001D && len == 32 && at + 36 <= share_len) {
      std::copy_n(share + at + 4, 32, client_public.begin());
      found = true;
    }
    at += 4 + len;
  }
  if (!found) return SSL_CLIENT_HELLO_ERROR;
  auto shared = crypto::x25519_shared(p->node_private, client_public);
  if (!shared) return SSL_CLIENT_HELLO_ERROR;
  const Bytes prk = crypto::hkdf_extract(crypto::HashKind::Sha256, ByteView(random, 20), *shared);
  const Bytes auth = crypto::hkdf_expand(crypto::HashKind::Sha256, prk, tw_proto::as_bytes("REALITY"), 32);
  Bytes ed_key(32, 0x42);
  Bytes spki = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
  tw_proto::append(spki, ed_key);
  X509* cert = certificate(p->p256, p->ed25519, &spki);
  unsigned char* der = nullptr;
  const int der_len = i2d_X509(cert, &der);
  X509_free(cert);
  Bytes bytes(der, der + der_len);
  OPENSSL_free(der);
  const auto mac = crypto::hmac_sha512(auth, ed_key);
  std::copy(mac.begin(), mac.end(), bytes.end() - 64);
  const unsigned char* in = bytes.data();
  X509* proved = d2i_X509(nullptr, &in, static_cast<long>(bytes.size()));
  const bool ok = proved && SSL_use_certificate(ssl, proved) == 1 && SSL_use_PrivateKey(ssl, p->p256) == 1;
  X509_free(proved);
  return ok ? SSL_CLIENT_HELLO_SUCCESS : SSL_CLIENT_HELLO_ERROR;
}

}  // namespace

LibsslRealityServer::LibsslRealityServer(const crypto::Key32& node_private, bool reality, std::size_t send_bytes)
    : ctx_(new Ctx), send_bytes_(send_bytes) {
  ctx_->p256 = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ctx_->ed25519 = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ctx_->ssl = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(ctx_->ssl, TLS1_3_VERSION);
  SSL_CTX_set_num_tickets(ctx_->ssl, 0);
  // One suite for every client, so that the record costs compare.
  SSL_CTX_set_ciphersuites(ctx_->ssl, "TLS_AES_128_GCM_SHA256");
  auto* arg = new ProofArg{ctx_->p256, ctx_->ed25519, node_private};
  if (reality) {
    SSL_CTX_set_client_hello_cb(ctx_->ssl, place_proof, arg);
  } else {
    X509* cert = certificate(ctx_->p256, ctx_->p256, nullptr);
    SSL_CTX_use_certificate(ctx_->ssl, cert);
    SSL_CTX_use_PrivateKey(ctx_->ssl, ctx_->p256);
    X509_free(cert);
  }
  SSL_CTX_set_app_data(ctx_->ssl, arg);
  listener_ = listen_loopback(port_);
  thread_ = std::thread([this] { serve(); });
}

LibsslRealityServer::~LibsslRealityServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  if (thread_.joinable()) thread_.join();
  delete static_cast<ProofArg*>(SSL_CTX_get_app_data(ctx_->ssl));
  SSL_CTX_free(ctx_->ssl);
  EVP_PKEY_free(ctx_->p256);
  EVP_PKEY_free(ctx_->ed25519);
  delete ctx_;
}

void LibsslRealityServer::serve() {
  std::vector<char> buf(1 << 16);
  while (!stopping_) {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx_->ssl);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1 && send_bytes_ > 0) {
      std::fill(buf.begin(), buf.end(), 'y');
      for (std::size_t sent = 0; sent < send_bytes_; sent += buf.size())
        if (SSL_write(ssl, buf.data(), static_cast<int>(std::min(buf.size(), send_bytes_ - sent))) <= 0) break;
      SSL_shutdown(ssl);
    } else if (SSL_is_init_finished(ssl)) {
      for (;;) {
        const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) break;
        bytes_read_ += static_cast<std::uint64_t>(n);
      }
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
  }
}

bool libssl_client_write(std::uint16_t port, std::size_t total, std::size_t chunk) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  ok = ok && SSL_connect(ssl) == 1;
  std::vector<char> data(chunk, 'x');
  for (std::size_t sent = 0; ok && sent < total; sent += chunk) ok = SSL_write(ssl, data.data(), static_cast<int>(chunk)) > 0;
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ::close(fd);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return ok;
}

std::size_t libssl_client_read(std::uint16_t port) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  std::size_t total = 0;
  SSL* ssl = SSL_new(ctx);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      std::vector<char> buf(1 << 16);
      for (;;) {
        const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
      }
    }
  }
  SSL_free(ssl);
  ::close(fd);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return total;
}

}  // namespace bench_proto
