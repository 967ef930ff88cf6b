// The handshake against libssl's TLS 1.3 server on loopback, an independent
// implementation. A stock server is not a REALITY node, so the handshake must get through
// the ServerHello, the key schedule and the encrypted flight and then fail the
// certificate check. A second server places the REALITY proof in its certificate from
// its ClientHello callback: then libssl checks our Finished and our records.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <thread>

#include "support/test_support.h"
#include "tw_proto/reality/handshake.h"

namespace tw_proto::reality {
namespace {

using namespace std::chrono_literals;
using Outcome = std::expected<tls::TlsStream, TlsError>;

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

const crypto::Key32 kNodeKey = [] {
  crypto::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x5b ^ (i * 11));
  return k;
}();

X509* make_certificate(EVP_PKEY* subject_key, EVP_PKEY* signing_key, const Bytes* extension_value) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("www.example.com"), -1,
                             -1, 0);
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, subject_key);
  if (extension_value) {
    ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.55555.7", 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, extension_value->data(), static_cast<int>(extension_value->size()));
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(oid);
  }
  const EVP_MD* md = EVP_PKEY_get_id(signing_key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  EXPECT_GT(X509_sign(x, signing_key, md), 0);
  return x;
}

struct ServerConfig {
  std::uint16_t suite = 0x1301;
  std::size_t block_padding = 0;
  bool reality = false;
};

// The REALITY proof for this ClientHello: a certificate for the P-256 key, signed by an
// Ed25519 key so that it ends in a 64-byte signature, carrying an Ed25519 key in an
// extension; the signature is then replaced by HMAC-SHA512(auth key, that key).
struct RealityProof {
  EVP_PKEY* p256;
  EVP_PKEY* ed25519;
  bool made = false;
};

int place_reality_certificate(SSL* ssl, int* alert, void* arg) {
  auto* proof = static_cast<RealityProof*>(arg);
  *alert = SSL_AD_INTERNAL_ERROR;
  const unsigned char* random = nullptr;
  if (SSL_client_hello_get0_random(ssl, &random) != 32) return SSL_CLIENT_HELLO_ERROR;
  const unsigned char* share = nullptr;
  std::size_t share_len = 0;
  if (SSL_client_hello_get0_ext(ssl, 0x0033, &share, &share_len) != 1) return SSL_CLIENT_HELLO_ERROR;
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
  const auto shared = crypto::x25519_shared(kNodeKey, client_public);
  if (!shared) return SSL_CLIENT_HELLO_ERROR;
  const Bytes prk = crypto::hkdf_extract(crypto::HashKind::Sha256, ByteView(random, 20), *shared);
  const Bytes auth = crypto::hkdf_expand(crypto::HashKind::Sha256, prk, as_bytes("REALITY"), 32);

  Bytes ed_key(32);
  crypto::random_bytes(ed_key);
  Bytes spki = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
  append(spki, ed_key);
  X509* cert = make_certificate(proof->p256, proof->ed25519, &spki);
  unsigned char* der = nullptr;
  const int der_len = i2d_X509(cert, &der);
  X509_free(cert);
  Bytes bytes(der, der + der_len);
  OPENSSL_free(der);
  if (bytes.size() < 67 || bytes[bytes.size() - 67] != 0x03 || bytes[bytes.size() - 66] != 0x41)
    return SSL_CLIENT_HELLO_ERROR;
  const auto mac = crypto::hmac_sha512(auth, ed_key);
  std::copy(mac.begin(), mac.end(), bytes.end() - 64);
  const unsigned char* p = bytes.data();
  X509* proved = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
  if (!proved || SSL_use_certificate(ssl, proved) != 1 || SSL_use_PrivateKey(ssl, proof->p256) != 1) {
    X509_free(proved);
    return SSL_CLIENT_HELLO_ERROR;
  }
  X509_free(proved);
  proof->made = true;
  return SSL_CLIENT_HELLO_SUCCESS;
}

// One connection on a loopback port, served by libssl on its own thread.
class LibsslServer {
 public:
  explicit LibsslServer(ServerConfig config) : config_(config) {
    p256_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    ed25519_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx_, config.suite == 0x1302 ? "TLS_AES_256_GCM_SHA384" : "TLS_AES_128_GCM_SHA256");
    SSL_CTX_set_options(ctx_, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);  // the ChangeCipherSpec after the ServerHello
    SSL_CTX_set_num_tickets(ctx_, 2);  // session tickets after the handshake: the reader drops them
    if (config.block_padding) SSL_CTX_set_block_padding(ctx_, config.block_padding);
    if (config.reality) {
      proof_ = {p256_.get(), ed25519_.get()};
      SSL_CTX_set_client_hello_cb(ctx_, place_reality_certificate, &proof_);
    } else {
      X509* cert = make_certificate(p256_.get(), p256_.get(), nullptr);
      SSL_CTX_use_certificate(ctx_, cert);
      SSL_CTX_use_PrivateKey(ctx_, p256_.get());
      X509_free(cert);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LibsslServer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }

  std::uint16_t port() const { return port_; }
  void join() { thread_.join(); }

  bool handshake_done = false;
  std::string received;
  std::string error_text;
  bool close_notify_seen = false;

 private:
  void serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      handshake_done = true;
      char buf[4096];
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0) received.assign(buf, static_cast<std::size_t>(n));
      const std::string reply = "pong:" + received;
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      n = SSL_read(ssl, buf, sizeof buf);
      close_notify_seen = n == 0 && SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
    } else {
      error_text = ERR_error_string(ERR_peek_last_error(), nullptr);
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
  }

  ServerConfig config_;
  Pkey p256_, ed25519_;
  RealityProof proof_{};
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

RealityParams params(tls::Fingerprint f) {
  return {"www.example.com", {0x01, 0x23, 0x45, 0x67}, crypto::x25519_public(kNodeKey), f};
}

// Runs `body` with a connected handshake outcome on a fresh io_context.
void with_handshake(std::uint16_t port, RealityParams p,
                    const std::function<asio::awaitable<void>(Outcome&)>& body) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket socket(io);
        co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
        Outcome outcome = co_await handshake_with(std::move(socket), p, HandshakeSecrets::draw(), 5s);
        co_await body(outcome);
        done = true;
      },
      [](std::exception_ptr e) {
        if (e) ADD_FAILURE() << "handshake coroutine threw";
      });
  io.run_for(10s);
  EXPECT_TRUE(done);
}

const tls::Fingerprint kProfiles[] = {tls::Fingerprint::Chrome120, tls::Fingerprint::Firefox120,
                                      tls::Fingerprint::Safari16, tls::Fingerprint::Ios14, tls::Fingerprint::Edge106};

TEST(LibsslServer, StockServerFailsTheRealityCheck) {
  for (std::uint16_t suite : {0x1301, 0x1302}) {
    for (std::size_t padding : {0u, 512u}) {
      for (auto f : kProfiles) {
        SCOPED_TRACE(::testing::Message() << "suite " << suite << " padding " << padding << " profile " << int(f));
        LibsslServer server({.suite = suite, .block_padding = padding});
        with_handshake(server.port(), params(f), [&](Outcome& outcome) -> asio::awaitable<void> {
          EXPECT_FALSE(outcome);
          if (!outcome) {
            EXPECT_EQ(outcome.error().kind(), TlsError::Kind::CertVerify) << outcome.error().debug();
            EXPECT_EQ(outcome.error().text(),
                      "reality certificate verification failed (wrong public key, or not a Reality server)");
          }
          co_return;
        });
        server.join();
        EXPECT_FALSE(server.handshake_done);
      }
    }
  }
}

TEST(LibsslServer, RealityProofGivesAFullHandshakeAndData) {
  for (std::uint16_t suite : {0x1301, 0x1302}) {
    for (std::size_t padding : {0u, 256u}) {
      for (auto f : kProfiles) {
        SCOPED_TRACE(::testing::Message() << "suite " << suite << " padding " << padding << " profile " << int(f));
        LibsslServer server({.suite = suite, .block_padding = padding, .reality = true});
        std::string reply;
        with_handshake(server.port(), params(f), [&](Outcome& outcome) -> asio::awaitable<void> {
          if (!outcome) {
            ADD_FAILURE() << outcome.error().debug();
            co_return;
          }
          tls::TlsStream& stream = *outcome;
          tw::Status sent = co_await stream.writer.write_all(as_bytes("ping"));
          EXPECT_TRUE(sent);
          while (reply.size() < 9) {
            tls::ReadOutcome read = co_await stream.reader.read_plaintext();
            if (read.kind != tls::ReadOutcome::Kind::Data) break;
            reply.append(read.bytes.begin(), read.bytes.end());
          }
          sent = co_await stream.writer.shutdown();
          EXPECT_TRUE(sent);
        });
        server.join();
        EXPECT_TRUE(server.handshake_done) << server.error_text;
        EXPECT_EQ(server.received, "ping");
        EXPECT_EQ(reply, "pong:ping");
        EXPECT_TRUE(server.close_notify_seen);
      }
    }
  }
}

}  // namespace
}  // namespace tw_proto::reality
