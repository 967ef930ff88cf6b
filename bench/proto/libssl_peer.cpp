#include "libssl_peer.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "libssl/reality_node.h"

namespace bench_proto {

namespace crypto = tw_proto::crypto;
using tw_proto::testing::RealityProof;

struct LibsslRealityServer::Ctx {
  SSL_CTX* ssl = nullptr;
  EVP_PKEY* p256 = nullptr;
  EVP_PKEY* ed25519 = nullptr;
};

LibsslRealityServer::LibsslRealityServer(const crypto::Key32& node_private, bool reality, std::size_t send_bytes)
    : ctx_(new Ctx), send_bytes_(send_bytes) {
  ctx_->p256 = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ctx_->ed25519 = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ctx_->ssl = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(ctx_->ssl, TLS1_3_VERSION);
  SSL_CTX_set_num_tickets(ctx_->ssl, 0);
  // One suite for every client, so that the record costs compare.
  SSL_CTX_set_ciphersuites(ctx_->ssl, "TLS_AES_128_GCM_SHA256");
  auto* arg = new RealityProof{ctx_->p256, ctx_->ed25519, node_private};
  if (reality) {
    SSL_CTX_set_client_hello_cb(ctx_->ssl, tw_proto::testing::place_reality_certificate, arg);
  } else {
    X509* cert = tw_proto::testing::make_certificate(ctx_->p256, ctx_->p256);
    SSL_CTX_use_certificate(ctx_->ssl, cert);
    SSL_CTX_use_PrivateKey(ctx_->ssl, ctx_->p256);
    X509_free(cert);
  }
  SSL_CTX_set_app_data(ctx_->ssl, arg);
  listener_ = tw_proto::testing::listen_loopback(port_);
  thread_ = std::thread([this] { serve(); });
}

LibsslRealityServer::~LibsslRealityServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  if (thread_.joinable()) thread_.join();
  delete static_cast<RealityProof*>(SSL_CTX_get_app_data(ctx_->ssl));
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

namespace {

// libssl's own TLS 1.3 client on a loopback connection; ssl() is null when the
// connection or the handshake failed.
class LibsslClient {
 public:
  explicit LibsslClient(std::uint16_t port) : ctx_(SSL_CTX_new(TLS_client_method())) {
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && SSL_connect(ssl_) == 1;
  }
  ~LibsslClient() {
    if (connected_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ::close(fd_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
  }
  LibsslClient(const LibsslClient&) = delete;
  LibsslClient& operator=(const LibsslClient&) = delete;
  SSL* ssl() const { return connected_ ? ssl_ : nullptr; }

 private:
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace

bool libssl_client_write(std::uint16_t port, std::size_t total, std::size_t chunk) {
  LibsslClient client(port);
  bool ok = client.ssl() != nullptr;
  std::vector<char> data(chunk, 'x');
  for (std::size_t sent = 0; ok && sent < total; sent += chunk)
    ok = SSL_write(client.ssl(), data.data(), static_cast<int>(chunk)) > 0;
  return ok;
}

std::size_t libssl_client_read(std::uint16_t port) {
  LibsslClient client(port);
  std::size_t total = 0;
  if (!client.ssl()) return total;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const int n = SSL_read(client.ssl(), buf.data(), static_cast<int>(buf.size()));
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

}  // namespace bench_proto
