// Whether a failed POST goes to the next host: only when none of its bytes can have left,
// as the transport tells, never because of the words of its error.
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../../src/socket_calls.h"
#include "client_fixture.h"

namespace tw_api::testing {
namespace {

const Answer kRedeemed = Answer::json(R"({"ok":true,"data":{"plan_slug":"premium","duration_days":30}})");

TEST(RequestNeverLeft, OnlyFailuresBeforeAnyByteWasWritten) {
  struct Case {
    const char* name;
    int code;
    std::int64_t connect_us;
    long request_bytes;
    bool never_left;
  };
  const Case cases[] = {
      {"no such host", CURLE_COULDNT_RESOLVE_HOST, 0, 0, true},
      {"connection refused", CURLE_COULDNT_CONNECT, 0, 0, true},
      {"time-out before TCP connected", CURLE_OPERATION_TIMEDOUT, 0, 0, true},
      {"time-out with a connection made", CURLE_OPERATION_TIMEDOUT, 350, 0, false},
      {"time-out with request bytes written", CURLE_OPERATION_TIMEDOUT, 0, 180, false},
      {"time-out, times unknown", CURLE_OPERATION_TIMEDOUT, -1, -1, false},
      {"receive failure", CURLE_RECV_ERROR, 0, 0, false},
      {"send failure", CURLE_SEND_ERROR, 0, 0, false},
      {"connection reset in TLS", CURLE_SSL_CONNECT_ERROR, 0, 0, false},
      {"server sent nothing", CURLE_GOT_NOTHING, 420, 310, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client::request_never_left(c.code, c.connect_us, c.request_bytes), c.never_left) << c.name;
  }
}

// A sender that fails every request with a given error and counts them.
class FailingSender final : public client::Sender {
 public:
  explicit FailingSender(tw::Error error) : error_(std::move(error)) {}
  tw::Result<client::Response> send(client::Request request) override {
    std::lock_guard lock(mu_);
    urls_.push_back(request.url);
    return tw::fail(error_);
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mu_);
    return urls_;
  }

 private:
  tw::Error error_;
  mutable std::mutex mu_;
  std::vector<std::string> urls_;
};

TEST(PostFailover, TheTransportsStageDecidesNotTheErrorsWords) {
  struct Case {
    const char* name;
    tw::Error error;
    std::size_t hosts_asked;
  };
  const Case cases[] = {
      {"a failed read that names an unreachable network",
       tw::Error("Recv failure: Network is unreachable"), 1},
      {"a failed send that names a refused connection", tw::Error("Send failure: connection refused"), 1},
      {"a refused connection", tw::Error("connection failed: Couldn't connect", client::request_unsent()), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sender = std::make_shared<FailingSender>(c.error);
    client::ApiClient api({"https://a.test/api", "https://b.test/api"}, sender, "0.4.21");
    auto r = api.redeem("GIFT-1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_network());
    EXPECT_EQ(sender->urls().size(), c.hosts_asked);
    // A GET goes on after any failure of the transport.
    auto g = api.countries();
    EXPECT_EQ(sender->urls().size(), c.hosts_asked + 2);
  }
}

// A TLS server that reads each request whole and then resets the connection, without an
// answer: the server may have acted on what it took.
class ResettingServer {
 public:
  explicit ResettingServer(const fake_service::Identity& identity) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    BIO* cert = BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
    BIO* key = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
    X509* x = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    EVP_PKEY* k = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    const bool keyed = x != nullptr && k != nullptr && SSL_CTX_use_certificate(ctx_, x) == 1 &&
                       SSL_CTX_use_PrivateKey(ctx_, k) == 1;
    X509_free(x);
    EVP_PKEY_free(k);
    BIO_free(cert);
    BIO_free(key);
    listener_ = net::stream_socket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    net::Length len = sizeof addr;
    if (keyed && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(listener_, 8) == 0 && ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
      thread_ = std::thread([this] { serve(); });
    }
  }
  ~ResettingServer() {
    stop_ = true;
    // Wakes the accept.
    const net::Socket poke = net::stream_socket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    (void)::connect(poke, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (thread_.joinable()) thread_.join();
    net::close(poke);
    net::close(listener_);
    SSL_CTX_free(ctx_);
  }
  bool ok() const { return port_ != 0; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api"; }
  // Each request read whole: its head and body.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      const net::Socket s = net::accept(listener_);
      if (s == net::kNoSocket) return;
      if (stop_) {
        net::close(s);
        return;
      }
      net::set_send_timeout(s, std::chrono::seconds(5));
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, static_cast<int>(s));
      if (SSL_accept(ssl) == 1) {
        std::string got;
        char buf[4096];
        std::size_t need = std::string::npos;
        while (need == std::string::npos || got.size() < need) {
          const int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, static_cast<std::size_t>(n));
          const auto end = got.find("\r\n\r\n");
          if (need == std::string::npos && end != std::string::npos) {
            std::size_t length = 0;
            const auto at = got.find("Content-Length: ");
            if (at != std::string::npos && at < end) length = std::stoul(got.substr(at + 16));
            need = end + 4 + length;
          }
        }
        std::lock_guard lock(mu_);
        requests_.push_back(got);
      }
      // A reset: no close_notify, no FIN, no answer.
      const linger abort_now{1, 0};
      (void)::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_now), sizeof abort_now);
      SSL_free(ssl);
      net::close(s);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  net::Socket listener_ = net::kNoSocket;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

class PostResendTest : public ClientFixture {};

TEST_F(PostResendTest, APostTheServerTookAndResetIsSentOnceAndFails) {
  auto identity = ca_->issue("127.0.0.1", {"127.0.0.1"});
  ASSERT_TRUE(identity) << identity.error().report();
  ResettingServer resetting(*identity);
  ASSERT_TRUE(resetting.ok());
  fallback_->answer("POST", "/v1/billing/redeem", kRedeemed);
  auto client = make_client({resetting.base_url(), fallback_->base_url()});

  auto r = client->redeem("GIFT-1");
  ASSERT_FALSE(r) << "the fallback redeemed the code a second time";
  EXPECT_TRUE(r.error().is_network()) << r.error().display();
  EXPECT_FALSE(r.error().unsent);
  const auto taken = resetting.requests();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(taken[0].starts_with("POST /api/v1/billing/redeem ")) << taken[0];
  EXPECT_TRUE(taken[0].ends_with("{\n  \"code\": \"GIFT-1\"\n}")) << taken[0];
  EXPECT_EQ(fallback_->request_count(), 0u);
  EXPECT_TRUE(lines_with("unreachable").empty());
  EXPECT_EQ(lines_with("WARN POST /v1/billing/redeem failed: network error: ").size(), 1u);
}

}  // namespace
}  // namespace tw_api::testing
