// An inner TLS 1.3 client (libssl, in this process) talks to an inner TLS 1.3 server
// (libssl, on loopback) through the client's VLESS stream with Vision and the test
// node. Both directions must switch to direct copy, and 10 MB each way must arrive
// intact.

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "libssl/reality_node.h"
#include "support/log_capture.h"
#include "test_node/node.h"
#include "tw_proto/reality/handshake.h"
#include "tw_proto/vless/client.h"
#include "vision/inner_tls.h"

namespace {

using tw_proto::Bytes;
using tw_proto::ByteView;
using tw_proto::testing::MemorySsl;
using asio::ip::tcp;

constexpr std::size_t kVolume = 10 * 1024 * 1024;
constexpr const char* kUuidText = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// A running SHA-256 with the byte count.
struct Digest {
  Digest() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void add(ByteView bytes) {
    EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
    count += bytes.size();
  }
  // Once only.
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, out, &length);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02x}", out[i]);
    return text;
  }
  EVP_MD_CTX* ctx;
  std::size_t count = 0;
};

// Deterministic but not repetitive data, different for each direction.
void fill(Bytes& buffer, std::uint64_t& state) {
  for (auto& b : buffer) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    b = static_cast<std::uint8_t>(state >> 56);
  }
}

// The inner TLS server: one connection, sends kVolume bytes and reads kVolume bytes,
// driven by poll on a non-blocking socket. Gives up after the time limit.
// `tickets_passed`, when given, says that the node has passed the session tickets on.
class InnerServer {
 public:
  explicit InnerServer(bool tls13, std::function<bool()> tickets_passed = {})
      : ctx_(tw_proto::testing::inner_server_ctx(tls13)), tickets_passed_(std::move(tickets_passed)) {
    listener_ = tw_proto::testing::listen_loopback(port_, 1);
    thread_ = std::thread([this] { run(); });
  }
  ~InnerServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  // True once both directions are through; waits at most `limit` for it.
  bool wait_finished(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!finished_ && !gave_up_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return finished_;
  }
  std::string sent_digest;
  std::string received_digest;
  std::string failure;

 private:
  bool wait(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 20) > 0;
  }

  void run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && !wait(listener_, POLLIN)) {
      if (std::chrono::steady_clock::now() > deadline) return;
    }
    if (stop_) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    MemorySsl ssl(ctx_.get(), true);
    Digest sent, received;
    std::uint64_t seed = 0x5eed;
    Bytes piece(65536);
    Bytes pending;  // TLS bytes not yet accepted by the socket
    bool handshaken = false;
    std::optional<std::chrono::steady_clock::time_point> answer_at;
    std::uint8_t buffer[65536];
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      if (!handshaken) handshaken = ssl.step();
      if (handshaken) {
        tw_proto::append(pending, ssl.take_output());
        const Bytes got = ssl.read_available();
        received.add(got);
        // Like a server answering a request: the session tickets go out on their own
        // first, and the answer follows once the node has passed them on (a moment after
        // the client's first bytes where there is nothing to wait for; the longer limit
        // only ends a wait for a node that never says so). The node switches to direct
        // copy only on a read of whole inner records, which the tickets alone give it.
        if (!answer_at && pending.empty() && received.count > 0) {
          answer_at = std::chrono::steady_clock::now() +
                      (tickets_passed_ ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(50));
        }
        const bool answering = answer_at && ((tickets_passed_ && tickets_passed_()) ||
                                             std::chrono::steady_clock::now() >= *answer_at);
        if (answering && pending.size() < 262144 && sent.count < kVolume) {
          piece.resize(std::min<std::size_t>(65536, kVolume - sent.count));
          fill(piece, seed);
          ssl.write(piece);
          sent.add(piece);
        }
      }
      tw_proto::append(pending, ssl.take_output());
      if (sent.count == kVolume && received.count == kVolume && pending.empty()) break;
      short events = POLLIN;
      if (!pending.empty()) events |= POLLOUT;
      pollfd p{fd, events, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      if (p.revents & POLLOUT) {
        const long n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n > 0) pending.erase(pending.begin(), pending.begin() + n);
      }
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        const long n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) {
          failure = "the tunnel closed before the inner data was through";
          break;
        }
        if (n > 0) ssl.receive(ByteView(buffer, static_cast<std::size_t>(n)));
      }
    }
    if (sent.count == kVolume && received.count == kVolume) {
      sent_digest = sent.hex();
      received_digest = received.hex();
      finished_ = true;
    } else {
      if (failure.empty()) failure = fmt::format("inner server sent {} and received {} bytes", sent.count, received.count);
      gave_up_ = true;
    }
    // Leave the connection open until the test is done, so the tunnel does not see an
    // early end.
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::close(fd);
  }

  tw_proto::testing::SslCtxPtr ctx_;
  std::function<bool()> tickets_passed_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> gave_up_{false};
};

// The inner client over the VLESS stream: one coroutine reads, one writes; both touch
// the SSL object only between waits on the one-threaded io_context.
struct InnerClient {
  MemorySsl ssl;
  tw_proto::vless::VlessStream* stream = nullptr;
  asio::steady_timer wake;
  Digest sent, received;
  std::uint64_t seed = 0xc11e;
  bool handshaken = false;
  bool reader_done = false;
  std::string failure;

  InnerClient(SSL_CTX* ctx, asio::any_io_executor executor) : ssl(ctx, false), wake(executor) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }

  asio::awaitable<void> read_loop() {
    while (received.count < kVolume) {
      tw_proto::vless::ChunkResult chunk = co_await stream->reader.read_chunk();
      if (!chunk) {
        failure = "read: " + chunk.error().report();
        break;
      }
      if (!*chunk) {
        failure = "the node ended the stream early";
        break;
      }
      ssl.receive(**chunk);
      if (!handshaken) handshaken = ssl.step();
      if (handshaken) received.add(ssl.read_available());
      wake.cancel();
    }
    reader_done = true;
    wake.cancel();
  }

  asio::awaitable<void> write_loop() {
    Bytes piece(65536);
    for (;;) {
      Bytes out = ssl.take_output();
      if (out.empty() && handshaken && sent.count < kVolume) {
        piece.resize(std::min<std::size_t>(65536, kVolume - sent.count));
        fill(piece, seed);
        ssl.write(piece);
        sent.add(piece);
        out = ssl.take_output();
      }
      if (!out.empty()) {
        tw::Status written = co_await stream->writer.write_all(out);
        if (!written) {
          failure = "write: " + written.error().report();
          co_return;
        }
        continue;
      }
      if (reader_done) co_return;
      std::error_code ignored;
      wake.expires_at(asio::steady_timer::time_point::max());
      co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }
};

// Runs kVolume bytes each way between the inner peers and checks that they arrived
// intact; `direct` says whether both directions must have switched to direct copy.
void run_inner_connection(bool tls13, bool direct) {
  const auto lines = tw_proto::testing::capture_logs();

  test_node::NodeConfig node_config;
  node_config.private_key = test_node::x25519_generate().private_key;
  node_config.short_ids = {{0x6b, 0x1d}};
  node_config.uuids = {*test_node::parse_uuid(kUuidText)};
  node_config.io_timeout = std::chrono::milliseconds(10000);
  auto node = test_node::Node::start(node_config);
  ASSERT_TRUE(node) << node.error().report();
  // The node switches its downlink on the tickets' read; the answer waits for that, so
  // that a busy machine cannot merge the two into one read.
  std::function<bool()> tickets_passed;
  if (direct) tickets_passed = [&node] { return (*node)->stats().vision_downlink_direct > 0; };
  InnerServer target(tls13, std::move(tickets_passed));

  auto config = tw_proto::ClientConfig::create("127.0.0.1", (*node)->port(), kUuidText, "xtls-rprx-vision",
                                               "www.example.com", "SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc",
                                               "6b1d", "chrome");
  ASSERT_TRUE(config);
  config->public_key = (*node)->public_key();

  asio::io_context io;
  tw_proto::testing::SslCtxPtr client_ctx = tw_proto::testing::inner_client_ctx();
  InnerClient inner(client_ctx.get(), io.get_executor());
  std::optional<tw_proto::vless::VlessStream> stream;
  bool done = false;

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        tcp::socket socket(io);
        co_await socket.async_connect({asio::ip::address_v4::loopback(), (*node)->port()}, asio::use_awaitable);
        auto tls = co_await tw_proto::reality::handshake(std::move(socket), *config, std::chrono::seconds(10));
        if (!tls) {
          inner.failure = "handshake: " + tls.error().text();
          co_return;
        }
        // The inner ClientHello goes as the first bytes, as a sniffed flow's would.
        inner.ssl.step();
        Bytes hello = inner.ssl.take_output();
        const tw_proto::Destination target_address{tw_proto::Address::from_host("127.0.0.1"), target.port()};
        auto opened = co_await tw_proto::vless::open_stream(std::move(*tls), *config, tw_proto::vless::Command::Tcp,
                                                            target_address, std::move(hello));
        if (!opened) {
          inner.failure = "open: " + opened.error().report();
          co_return;
        }
        stream.emplace(std::move(*opened));
        inner.stream = &*stream;
        asio::co_spawn(io, inner.read_loop(), asio::detached);
        co_await inner.write_loop();
        co_await stream->writer.shutdown();
        done = true;
      },
      asio::detached);
  io.run_for(std::chrono::seconds(90));

  ASSERT_TRUE(done) << inner.failure;
  ASSERT_TRUE(inner.failure.empty()) << inner.failure;
  ASSERT_TRUE(target.wait_finished(std::chrono::seconds(20))) << target.failure;
  EXPECT_EQ(inner.sent.count, kVolume);
  EXPECT_EQ(inner.received.count, kVolume);
  EXPECT_EQ(inner.sent.hex(), target.received_digest);
  EXPECT_EQ(inner.received.hex(), target.sent_digest);

  auto logged = [&](const char* line) {
    return std::find(lines->begin(), lines->end(), std::string("tw_proto::vless::stream: ") + line) != lines->end();
  };
  EXPECT_EQ(logged("vision: writer switched to direct copy"), direct);
  EXPECT_EQ(logged("vision: reader switched to direct copy"), direct);
  const test_node::NodeStats stats = (*node)->stats();
  EXPECT_EQ(stats.vision_uplink_direct, direct ? 1u : 0u) << stats.last_failure;
  EXPECT_EQ(stats.vision_downlink_direct, direct ? 1u : 0u) << stats.last_failure;
}

TEST(VisionThroughTheNode, InnerTls13SwitchesBothWaysAndCarries10MegabytesEachWay) {
  run_inner_connection(true, true);
}

// TLS 1.2 inside: padding ends (command 1) and everything stays inside the outer TLS.
TEST(VisionThroughTheNode, InnerTls12StaysInsideTheOuterTls) { run_inner_connection(false, false); }

}  // namespace
