// The handshake against libssl's TLS 1.3 server on loopback, an independent
// implementation. A stock server is not a REALITY node, so the handshake must get through
// the ServerHello, the key schedule and the encrypted flight and then fail the
// certificate check. A second server places the REALITY proof in its certificate from
// its ClientHello callback: then libssl checks our Finished and our records.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <thread>
#include <vector>

#include "libssl/reality_node.h"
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

struct ServerConfig {
  std::uint16_t suite = 0x1301;
  std::size_t block_padding = 0;
  bool reality = false;
  std::size_t echo_bytes = 0;     // > 0: echo this many bytes back in place of ping/pong
  const char* groups = nullptr;   // key exchange groups, when not libssl's default
};

const char* suite_name(std::uint16_t suite) {
  switch (suite) {
    case 0x1302: return "TLS_AES_256_GCM_SHA384";
    case 0x1303: return "TLS_CHACHA20_POLY1305_SHA256";
    default: return "TLS_AES_128_GCM_SHA256";
  }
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
    // Limited to the one suite, so the ServerHello has to select it.
    SSL_CTX_set_ciphersuites(ctx_, suite_name(config.suite));
    if (config.groups) SSL_CTX_set1_groups_list(ctx_, config.groups);
    SSL_CTX_set_options(ctx_, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);  // the ChangeCipherSpec after the ServerHello
    SSL_CTX_set_num_tickets(ctx_, 2);  // session tickets after the handshake: the reader drops them
    if (config.block_padding) SSL_CTX_set_block_padding(ctx_, config.block_padding);
    if (config.reality) {
      proof_ = {p256_.get(), ed25519_.get(), kNodeKey};
      SSL_CTX_set_client_hello_cb(ctx_, testing::place_reality_certificate, &proof_);
    } else {
      X509* cert = testing::make_certificate(p256_.get(), p256_.get());
      EXPECT_NE(cert, nullptr);
      SSL_CTX_use_certificate(ctx_, cert);
      SSL_CTX_use_PrivateKey(ctx_, p256_.get());
      X509_free(cert);
    }
    listener_ = testing::listen_loopback(port_, 1);
    EXPECT_GE(listener_, 0);
    thread_ = std::thread([this] { serve(); });
  }

  ~LibsslServer() {
    if (thread_.joinable()) thread_.join();
    testing::close_socket(listener_);
    SSL_CTX_free(ctx_);
  }

  std::uint16_t port() const { return port_; }
  void join() { thread_.join(); }

  bool handshake_done = false;
  std::string received;
  std::string error_text;
  bool close_notify_seen = false;
  std::size_t echoed = 0;

 private:
  void serve() {
    // A client that never comes must not leave the destructor waiting on accept.
    // TCP_NODELAY: the echo writes each record back at once.
    const int fd = testing::accept_within(listener_, 10s, 5s);
    if (fd < 0) {
      error_text = "no connection came";
      return;
    }
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    const bool accepted = SSL_accept(ssl) == 1;
    handshake_done = accepted;
    if (accepted && config_.echo_bytes > 0) {
      std::vector<char> buf(65536);
      while (echoed < config_.echo_bytes) {
        const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0 || SSL_write(ssl, buf.data(), n) != n) break;
        echoed += static_cast<std::size_t>(n);
      }
      const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
      close_notify_seen = n == 0 && SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
    } else if (accepted) {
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
    testing::close_socket(fd);
  }

  ServerConfig config_;
  Pkey p256_, ed25519_;
  testing::RealityProof proof_{};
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
  for (std::uint16_t suite : {0x1301, 0x1302, 0x1303}) {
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

namespace tw_proto::reality {
namespace {

// Every suite the hellos offer, each against a libssl limited to it: the handshake, then
// 1 MiB echoed in 64 KiB rounds, then close_notify.
TEST(LibsslServer, EverySuiteCarriesOneMebibyte) {
  constexpr std::size_t kTotal = 1 << 20, kRound = 1 << 16;
  for (std::uint16_t suite : {0x1301, 0x1302, 0x1303}) {
    for (auto f : kProfiles) {
      SCOPED_TRACE(::testing::Message() << "suite " << suite << " profile " << int(f));
      LibsslServer server({.suite = suite, .reality = true, .echo_bytes = kTotal});
      std::size_t matched = 0;
      with_handshake(server.port(), params(f), [&](Outcome& outcome) -> asio::awaitable<void> {
        if (!outcome) {
          ADD_FAILURE() << outcome.error().debug();
          co_return;
        }
        tls::TlsStream& stream = *outcome;
        Bytes round(kRound);
        for (std::size_t sent = 0; sent < kTotal; sent += kRound) {
          for (std::size_t i = 0; i < kRound; ++i) round[i] = static_cast<std::uint8_t>((sent + i) * 31 / 7);
          tw::Status written = co_await stream.writer.write_all(round);
          if (!written) {
            ADD_FAILURE() << written.error().report();
            co_return;
          }
          Bytes back;
          while (back.size() < kRound) {
            tls::ReadOutcome read = co_await stream.reader.read_plaintext();
            if (read.kind != tls::ReadOutcome::Kind::Data) {
              ADD_FAILURE() << "echo ended early, kind " << static_cast<int>(read.kind);
              co_return;
            }
            append(back, read.bytes);
          }
          if (back != round) co_return;
          matched += kRound;
        }
        tw::Status closed = co_await stream.writer.shutdown();
        EXPECT_TRUE(closed);
      });
      server.join();
      EXPECT_TRUE(server.handshake_done) << server.error_text;
      EXPECT_EQ(server.echoed, kTotal);
      EXPECT_EQ(matched, kTotal);
      EXPECT_TRUE(server.close_notify_seen);
    }
  }
}

// libssl offered only P-256 asks for another hello, since the hellos share X25519 (and
// a GREASE group) only; Firefox's P-256 share it takes, which this client cannot use.
TEST(LibsslServer, GroupWeDoNotShareEndsTheHandshakeAtOnce) {
  for (auto f : kProfiles) {
    SCOPED_TRACE(static_cast<int>(f));
    LibsslServer server({.reality = true, .groups = "P-256"});
    with_handshake(server.port(), params(f), [&](Outcome& outcome) -> asio::awaitable<void> {
      EXPECT_FALSE(outcome);
      if (!outcome) {
        const TlsError expected =
            f == tls::Fingerprint::Firefox120 ? TlsError::parse_server_hello() : TlsError::hello_retry_request();
        EXPECT_EQ(outcome.error().debug(), expected.debug());
      }
      co_return;
    });
    server.join();
    EXPECT_FALSE(server.handshake_done);
  }
}

}  // namespace
}  // namespace tw_proto::reality
