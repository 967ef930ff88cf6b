// The node on loopback against real peers: libssl clients, a REALITY client built
// from the protocol description, echo targets for TCP and UDP.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <thread>

#include "echo_servers.h"
#include "mini_client.h"
#include "test_node/mux_frames.h"
#include "test_node/node.h"
#include "test_node/vision.h"

namespace test_node {
namespace {

using testing::MiniClient;
using testing::SealInputs;

const Bytes kUuid = *parse_uuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
const Bytes kShortId = {0x6b, 0x1d};

class TestNodeServer : public ::testing::Test {
 protected:
  void start(Knobs knobs = {}) {
    NodeConfig cfg;
    cfg.private_key = x25519_generate().private_key;
    cfg.short_ids = {kShortId};
    cfg.uuids = {kUuid};
    cfg.io_timeout = std::chrono::milliseconds(3000);
    cfg.idle_timeout = std::chrono::milliseconds(5000);
    cfg.knobs = knobs;
    auto n = Node::start(cfg);
    ASSERT_TRUE(n) << n.error().report();
    node = std::move(*n);
  }
  SealInputs inputs() const {
    SealInputs in;
    in.node_public = node->public_key();
    in.short_id = kShortId;
    in.unix_time = testing::unix_now();
    return in;
  }
  static Bytes request(std::uint8_t command, std::uint16_t port, bool vision) {
    Bytes b{0x00};
    put_bytes(b, kUuid);
    if (vision) {
      put_bytes(b, Bytes{0x12, 0x0a, 0x10});
      put_text(b, "xtls-rprx-vision");
    } else {
      put_u8(b, 0);
    }
    put_u8(b, command);
    if (command != 3) {
      put_u16(b, port);
      put_bytes(b, Bytes{0x01, 127, 0, 0, 1});
    }
    return b;
  }
  // Reads application records until `want` bytes arrived or the stream ends.
  static Bytes read_app(MiniClient& c, std::size_t want) {
    Bytes all, chunk;
    while (all.size() < want && c.read(chunk) == MiniClient::Got::Data) put_bytes(all, chunk);
    return all;
  }

  // Counters move on the node's threads, a moment after the client saw the effect.
  bool eventually(std::function<bool(const NodeStats&)> ok) {
    for (int i = 0; i < 200; ++i) {
      if (ok(node->stats())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::unique_ptr<Node> node;
};

// A libssl client on a blocking socket with a receive timeout.
struct SslClient {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = nullptr;
  int fd = -1;
  ~SslClient() {
    if (ssl) SSL_free(ssl);
    SSL_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
  }
  bool connect(std::uint16_t port) {
    fd = testing::connect_loopback(port);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "decoy.test");
    return SSL_connect(ssl) == 1;
  }
  std::string read_all() {
    std::string out;
    char buf[4096];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

TEST_F(TestNodeServer, DecoyAnswersAPlainTlsClient) {
  start();
  SslClient c;
  SSL_CTX_set_min_proto_version(c.ctx, TLS1_3_VERSION);
  std::string pem = node->decoy_certificate_pem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(c.ctx), cert);
  X509_free(cert);
  SSL_CTX_set_verify(c.ctx, SSL_VERIFY_PEER, nullptr);
  ASSERT_TRUE(c.connect(node->port()));
  EXPECT_EQ(SSL_get_verify_result(c.ssl), X509_V_OK);
  EXPECT_EQ(SSL_version(c.ssl), TLS1_3_VERSION);
  ASSERT_GT(SSL_write(c.ssl, "GET / HTTP/1.1\r\nHost: decoy.test\r\n\r\n", 36), 0);
  EXPECT_EQ(c.read_all().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(eventually([](const NodeStats& s) { return s.decoy_handshakes == 1; }));
  NodeStats s = node->stats();
  EXPECT_EQ(s.decoyed, 1u);
  EXPECT_EQ(s.reality_ok, 0u);
}

TEST_F(TestNodeServer, FailedRealityChecksGoToTheDecoyWithTheBytesRead) {
  start();
  struct Case {
    const char* name;
    std::function<void(SealInputs&)> change;
    const char* failure;
  };
  std::vector<Case> cases = {
      {"short id", [](SealInputs& in) { in.short_id = {0x6b}; }, "unknown short id"},
      {"old clock", [](SealInputs& in) { in.unix_time -= 3600; }, "time outside the window"},
      {"other key", [](SealInputs& in) { in.node_public = x25519_generate().public_key; }, "session id does not open"},
  };
  std::uint64_t n = 0;
  for (const auto& c : cases) {
    SealInputs in = inputs();
    c.change(in);
    int fd = testing::connect_loopback(node->port());
    // The hello goes out in two pieces: the node must read the whole record itself.
    Bytes rec = testing::wrap_record(testing::seal_hello(in).message);
    ASSERT_TRUE(testing::send_all(fd, ByteView(rec).subspan(0, 7)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(testing::send_all(fd, ByteView(rec).subspan(7)));
    Bytes answer;
    while (answer.size() < 6 && testing::read_within(fd, answer, 3000) > 0) {}
    ::close(fd);
    ASSERT_GE(answer.size(), 6u) << c.name;
    EXPECT_NE(answer[0], kAlert) << c.name << " alert " << int(answer.size() > 6 ? answer[6] : 0);
    EXPECT_EQ(answer[0], kHandshake) << c.name;  // libssl's ServerHello
    EXPECT_EQ(answer[5], 2) << c.name;
    ++n;
    NodeStats s = node->stats();
    EXPECT_EQ(s.decoyed, n) << c.name;
    EXPECT_NE(s.last_failure.find(c.failure), std::string::npos) << c.name << ": " << s.last_failure;
  }
  EXPECT_EQ(node->stats().reality_ok, 0u);
}

// libssl checks everything a TLS 1.3 client checks: the key schedule, the
// CertificateVerify signature and the node's Finished, and it sends a Finished that
// the node verifies.
TEST_F(TestNodeServer, LibsslClientCompletesTheServerHandshake) {
  testing::EchoServer echo(false);
  struct Case {
    const char* suite;
    std::function<void(Knobs&)> knobs;
  };
  std::vector<Case> cases = {
      {"TLS_AES_128_GCM_SHA256", [](Knobs&) {}},
      {"TLS_AES_256_GCM_SHA384", [](Knobs&) {}},
      {"TLS_AES_128_GCM_SHA256", [](Knobs& k) { k.record_padding = 100; k.new_session_ticket = true; }},
      {"TLS_AES_256_GCM_SHA384", [](Knobs& k) { k.one_record_for_flight = true; k.change_cipher_spec = false; }},
      {"TLS_AES_128_GCM_SHA256", [](Knobs& k) { k.split_writes = 7; k.separate_writes = true; }},
      {"TLS_AES_128_GCM_SHA256", [](Knobs& k) { k.max_record_content = 3; k.response_alone = true; }},
  };
  start();
  std::uint64_t n = 0;
  for (const auto& c : cases) {
    Knobs k;
    k.skip_reality_check = true;
    c.knobs(k);
    node->set_knobs(k);
    SslClient client;
    SSL_CTX_set_min_proto_version(client.ctx, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(client.ctx, c.suite);
    SSL_CTX_set1_groups_list(client.ctx, "X25519");
    ASSERT_TRUE(client.connect(node->port())) << c.suite << " " << ERR_error_string(ERR_get_error(), nullptr);
    EXPECT_STREQ(SSL_get_cipher_name(client.ssl), c.suite);
    Bytes req = request(1, echo.port(), false);
    put_text(req, "ping");
    ASSERT_EQ(SSL_write(client.ssl, req.data(), static_cast<int>(req.size())), static_cast<int>(req.size()));
    std::string got;
    char buf[256];
    while (got.size() < 6) {
      int r = SSL_read(client.ssl, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    EXPECT_EQ(got, std::string("\0\0ping", 6)) << c.suite;
    ++n;
    EXPECT_EQ(node->stats().client_finished_ok, n);
  }
}

TEST_F(TestNodeServer, RealityClientRelaysThroughTheNode) {
  testing::EchoServer echo(false);
  start();
  MiniClient c;
  ASSERT_TRUE(c.handshake(node->port(), inputs())) << c.error;
  EXPECT_TRUE(c.certificate_ok);
  EXPECT_TRUE(c.server_finished_ok);
  EXPECT_TRUE(c.saw_ccs);
  EXPECT_EQ(c.message_types, (std::vector<std::uint8_t>{8, 11, 15, 20}));
  EXPECT_EQ(c.suite_id, 0x1301);
  // The request and its first bytes in one record, as a probe sends them.
  Bytes req = request(1, echo.port(), false);
  std::string probe = "GET /api/v1/ping/ HTTP/1.1\r\nHost: x\r\n\r\n";
  put_text(req, probe);
  ASSERT_TRUE(c.write(req));
  Bytes want{0, 0};
  put_text(want, probe);
  EXPECT_EQ(read_app(c, want.size()), want);
  Bytes big(100000, 'z');
  ASSERT_TRUE(c.write(ByteView(big).subspan(0, 16384)));
  ASSERT_TRUE(c.write(ByteView(big).subspan(16384, 16384)));
  EXPECT_EQ(read_app(c, 32768).size(), 32768u);
  NodeStats s = node->stats();
  EXPECT_EQ(s.reality_ok, 1u);
  EXPECT_EQ(s.client_finished_ok, 1u);
  EXPECT_EQ(s.vless_ok, 1u);
}

TEST_F(TestNodeServer, ServesConnectionsSideBySide) {
  testing::EchoServer echo(false);
  start();
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&, i] {
      MiniClient c;
      if (!c.handshake(node->port(), inputs())) return;
      Bytes req = request(1, echo.port(), false);
      Bytes body(5000 + static_cast<std::size_t>(i), static_cast<std::uint8_t>('a' + i));
      put_bytes(req, body);
      if (!c.write(req)) return;
      Bytes want{0, 0};
      put_bytes(want, body);
      if (read_app(c, want.size()) == want) ++good;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), 8);
  EXPECT_EQ(node->stats().reality_ok, 8u);
}

TEST_F(TestNodeServer, WrongHmacKnobBreaksTheCertificateCheck) {
  Knobs k;
  k.wrong_hmac = true;
  start(k);
  MiniClient c;
  ASSERT_TRUE(c.handshake(node->port(), inputs())) << c.error;
  EXPECT_FALSE(c.certificate_ok);
  EXPECT_TRUE(c.server_finished_ok);
}

TEST_F(TestNodeServer, FlightShapesTheClientMustAccept) {
  struct Case {
    const char* name;
    std::function<void(Knobs&)> knobs;
    bool certificate_ok;
    std::vector<std::uint8_t> messages;
  };
  const std::vector<std::uint8_t> full = {8, 11, 15, 20};
  std::vector<Case> cases = {
      {"CCS between records", [](Knobs& k) { k.ccs_between_records = true; }, true, full},
      {"certificate context", [](Knobs& k) { k.certificate_context = {1, 2, 3}; }, true, full},
      {"one record, padded", [](Knobs& k) { k.one_record_for_flight = true; k.record_padding = 300; }, true, full},
      {"split into 9-byte writes", [](Knobs& k) { k.split_writes = 9; k.split_pause = std::chrono::milliseconds(0); },
       true, full},
      {"no certificate", [](Knobs& k) { k.omit_certificate = true; }, false, {8, 20}},
  };
  start();
  for (const auto& c : cases) {
    Knobs k;
    c.knobs(k);
    node->set_knobs(k);
    MiniClient client;
    ASSERT_TRUE(client.handshake(node->port(), inputs())) << c.name << ": " << client.error;
    EXPECT_EQ(client.certificate_ok, c.certificate_ok) << c.name;
    EXPECT_TRUE(client.server_finished_ok) << c.name;
    EXPECT_EQ(client.message_types, c.messages) << c.name;
  }
}

TEST_F(TestNodeServer, WrongClientFinishedIsRefused) {
  start();
  MiniClient c;
  ASSERT_TRUE(c.handshake(node->port(), inputs(), /*corrupt_finished=*/true)) << c.error;
  Bytes chunk;
  EXPECT_NE(c.read(chunk), MiniClient::Got::Data);
  EXPECT_TRUE(eventually([](const NodeStats& s) { return s.client_finished_bad == 1; }));
  EXPECT_EQ(node->stats().vless_ok, 0u);
}

TEST_F(TestNodeServer, FirstAnswerFaults) {
  struct Case {
    const char* name;
    std::function<void(Knobs&)> knobs;
    std::function<void(const Bytes&)> check;
  };
  auto server_hello_suite = [](const Bytes& a) { return get_u16(a, 5 + 39 + a[5 + 38]); };
  std::vector<Case> cases = {
      {"silent after accept", [](Knobs& k) { k.silent_after_accept = true; },
       [](const Bytes& a) { EXPECT_TRUE(a.empty()); }},
      {"alert", [](Knobs& k) { k.alert_instead_of_server_hello = true; },
       [](const Bytes& a) { EXPECT_EQ(a, (Bytes{0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28})); }},
      {"cipher 0x1303", [](Knobs& k) { k.cipher_suite = 0x1303; },
       [&](const Bytes& a) {
         ASSERT_GT(a.size(), 50u);
         EXPECT_EQ(server_hello_suite(a), 0x1303u);
       }},
      {"cipher 0x1302", [](Knobs& k) { k.cipher_suite = 0x1302; k.silent_after_server_hello = true; },
       [&](const Bytes& a) {
         ASSERT_GT(a.size(), 50u);
         EXPECT_EQ(server_hello_suite(a), 0x1302u);
         EXPECT_EQ(a.size(), 5 + get_u16(a, 3) + 6);  // the ServerHello and CCS, nothing more
       }},
      {"flight cut at 50 bytes", [](Knobs& k) { k.flight_cut = 50; },
       [](const Bytes& a) {
         EXPECT_EQ(a.size(), 50u);
         EXPECT_EQ(a[0], kHandshake);
       }},
      {"other first record", [](Knobs& k) { k.replace_server_hello = Bytes{0x17, 0x03, 0x03, 0x00, 0x01, 0x00}; },
       [](const Bytes& a) { EXPECT_EQ(a, (Bytes{0x17, 0x03, 0x03, 0x00, 0x01, 0x00})); }},
      {"flood without Finished", [](Knobs& k) { k.flood_without_finished = 300000; },
       [](const Bytes& a) { EXPECT_GE(a.size(), 300000u); }},
      {"group 0x0017", [](Knobs& k) { k.key_share_group = 0x0017; },
       [](const Bytes& a) {
         static const std::uint8_t p256[] = {0x00, 0x33, 0x00, 0x45, 0x00, 0x17, 0x00, 0x41, 0x04};
         EXPECT_NE(std::search(a.begin(), a.end(), std::begin(p256), std::end(p256)), a.end());
       }},
  };
  start();
  for (const auto& c : cases) {
    Knobs k;
    c.knobs(k);
    node->set_knobs(k);
    int fd = testing::connect_loopback(node->port());
    ASSERT_TRUE(testing::send_all(fd, testing::wrap_record(testing::seal_hello(inputs()).message)));
    Bytes answer;
    while (testing::read_within(fd, answer, 300) > 0) {}
    ::close(fd);
    SCOPED_TRACE(c.name);
    c.check(answer);
  }
}

TEST_F(TestNodeServer, AnswersAfterTheHandshakeFollowTheKnobs) {
  testing::EchoServer echo(false);
  start();
  auto run = [&](Knobs k, std::function<void(MiniClient&)> check) {
    node->set_knobs(k);
    MiniClient c;
    ASSERT_TRUE(c.handshake(node->port(), inputs())) << c.error;
    Bytes req = request(1, echo.port(), false);
    put_bytes(req, Bytes(1000, 'q'));
    ASSERT_TRUE(c.write(req));
    check(c);
  };
  Knobs garbage;
  garbage.garbage_response = Bytes{'n', 'o', 'p', 'e'};
  run(garbage, [](MiniClient& c) {
    Bytes chunk;
    ASSERT_EQ(c.read(chunk), MiniClient::Got::Data);
    EXPECT_EQ(chunk, (Bytes{'n', 'o', 'p', 'e'}));
  });
  Knobs alert;
  alert.alert_after_handshake = true;
  run(alert, [](MiniClient& c) {
    Bytes chunk;
    EXPECT_EQ(c.read(chunk), MiniClient::Got::Alert);
  });
  Knobs cut;
  cut.close_after_bytes = 300;
  run(cut, [](MiniClient& c) {
    Bytes all = read_app(c, 2000);
    EXPECT_EQ(all.size(), 302u);  // the response header and 300 relayed bytes, then nothing
  });
  Knobs alert_mid;
  alert_mid.alert_after_bytes = 10;
  run(alert_mid, [](MiniClient& c) {
    Bytes all, chunk;
    MiniClient::Got g;
    while ((g = c.read(chunk)) == MiniClient::Got::Data) put_bytes(all, chunk);
    EXPECT_EQ(all.size(), 12u);  // the response header and 10 bytes, then the alert
    EXPECT_EQ(g, MiniClient::Got::Alert);
  });
  Knobs mute;
  mute.close_after_bytes = 0;
  run(mute, [](MiniClient& c) {
    Bytes chunk;
    EXPECT_EQ(c.read(chunk), MiniClient::Got::Eof);
  });
  Knobs early;
  early.response_with_flight = true;
  run(early, [](MiniClient& c) {
    Bytes want{0, 0};
    put_bytes(want, Bytes(1000, 'q'));
    EXPECT_EQ(read_app(c, want.size()), want);
    Bytes more;
    EXPECT_EQ(c.read(more, 200), MiniClient::Got::Error);  // one response header, not two
  });
  Knobs second;
  second.corrupt_record = 1;
  second.response_alone = true;
  run(second, [](MiniClient& c) {
    Bytes chunk;
    ASSERT_EQ(c.read(chunk), MiniClient::Got::Data);
    EXPECT_EQ(chunk, (Bytes{0, 0}));
    EXPECT_EQ(c.read(chunk), MiniClient::Got::Error);
  });
  Knobs corrupt;
  corrupt.corrupt_record = 0;
  run(corrupt, [](MiniClient& c) {
    Bytes chunk;
    EXPECT_EQ(c.read(chunk), MiniClient::Got::Error);
  });
}

TEST_F(TestNodeServer, HostileFirstBytesLeaveTheNodeServing) {
  start();
  Bytes hello = testing::wrap_record(testing::seal_hello(inputs()).message);
  Bytes truncated(hello.begin(), hello.begin() + 60);
  Bytes huge{0x16, 0x03, 0x01, 0xff, 0xff, 0x01};
  Bytes not_hello = hello;
  not_hello[5] = 0x02;
  Bytes zero_len{0x16, 0x03, 0x01, 0x00, 0x00};
  std::string http = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // Noise that happened to open a long handshake record would leave the node waiting for
  // the rest instead of decoying it.
  Bytes noise = random_bytes(3000);
  if (noise[0] == kHandshake) noise[0] = 0;
  for (const Bytes& junk : {truncated, huge, not_hello, zero_len, Bytes(http.begin(), http.end()), noise}) {
    int fd = testing::connect_loopback(node->port());
    testing::send_all(fd, junk);
    Bytes answer;  // the decoy's alert, or nothing while the node waits for the rest
    while (testing::read_within(fd, answer, 300) > 0) {}
    ::close(fd);
  }
  MiniClient c;
  ASSERT_TRUE(c.handshake(node->port(), inputs())) << c.error;
  EXPECT_TRUE(c.certificate_ok);
  EXPECT_GE(node->stats().decoyed, 5u);
}

TEST_F(TestNodeServer, UnknownUserIdEndsTheConnection) {
  testing::EchoServer echo(false);
  start();
  MiniClient c;
  ASSERT_TRUE(c.handshake(node->port(), inputs())) << c.error;
  Bytes req = request(1, echo.port(), false);
  req[5] ^= 0xff;
  ASSERT_TRUE(c.write(req));
  Bytes chunk;
  EXPECT_NE(c.read(chunk), MiniClient::Got::Data);
  EXPECT_TRUE(eventually([](const NodeStats& s) { return s.vless_rejected == 1; }));
}

// The client's side of Vision blocks, for reading the node's downlink.
struct BlockReader {
  Bytes uuid;
  bool first = true;
  int header_left = 5, content_left = 0, padding_left = 0;
  std::uint8_t command = 0;
  bool done = false;  // a block with a command other than 0 has ended
  Bytes feed(ByteView chunk) {
    Bytes out;
    std::size_t at = 0;
    if (first) {
      EXPECT_TRUE(chunk.size() >= 16 && std::equal(uuid.begin(), uuid.end(), chunk.begin()));
      at = 16;
      first = false;
    }
    while (at < chunk.size() && !done) {
      if (header_left > 0) {
        unsigned b = chunk[at++];
        if (header_left == 5) command = static_cast<std::uint8_t>(b);
        if (header_left == 4) content_left = static_cast<int>(b) << 8;
        if (header_left == 3) content_left |= static_cast<int>(b);
        if (header_left == 2) padding_left = static_cast<int>(b) << 8;
        if (header_left == 1) padding_left |= static_cast<int>(b);
        --header_left;
      } else if (content_left > 0) {
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(content_left), chunk.size() - at);
        out.insert(out.end(), chunk.begin() + static_cast<long>(at), chunk.begin() + static_cast<long>(at + n));
        at += n;
        content_left -= static_cast<int>(n);
      } else if (padding_left > 0) {
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(padding_left), chunk.size() - at);
        at += n;
        padding_left -= static_cast<int>(n);
      }
      if (header_left == 0 && content_left == 0 && padding_left == 0) {
        if (command == 0) header_left = 5;
        else done = true;
      }
    }
    out.insert(out.end(), chunk.begin() + static_cast<long>(at), chunk.end());
    return out;
  }
};

TEST_F(TestNodeServer, VisionSwitchesBothDirectionsToDirectCopy) {
  testing::EchoServer echo(false);
  start();
  MiniClient c;
  ASSERT_TRUE(c.handshake(node->port(), inputs())) << c.error;
  ASSERT_TRUE(c.write(request(1, echo.port(), true)));
  // An inner TLS 1.3 ServerHello travels up and is echoed back, so the node's filter
  // sees it in the data it relays to the client.
  Bytes sh_body{0x02, 0x00, 0x00, 0x4e, 0x03, 0x03};
  sh_body.resize(38, 0x11);
  sh_body.push_back(32);
  sh_body.resize(71, 0x22);
  put_bytes(sh_body, Bytes{0x13, 0x01, 0x00, 0x00, 0x06, 0x00, 0x2b, 0x00, 0x02, 0x03, 0x04});
  Bytes inner_sh = plain_record(kHandshake, sh_body);
  ASSERT_TRUE(c.write(vision_block(kUuid, true, kVisionContinue, inner_sh, 600)));
  Bytes chunk;
  ASSERT_EQ(c.read(chunk), MiniClient::Got::Data);
  ASSERT_GE(chunk.size(), 2u);
  EXPECT_EQ(chunk[0], 0);
  EXPECT_EQ(chunk[1], 0);
  BlockReader reader{kUuid};
  Bytes got = reader.feed(ByteView(chunk).subspan(2));
  while (got.size() < inner_sh.size() && c.read(chunk) == MiniClient::Got::Data) put_bytes(got, reader.feed(chunk));
  EXPECT_EQ(got, inner_sh);
  EXPECT_FALSE(reader.done);

  // Inner application records: the last block carries the direct command, and what
  // follows goes raw on the TCP connection.
  Bytes rec1{0x17, 0x03, 0x03, 0x00, 0x03, 0xaa, 0xbb, 0xcc};
  Bytes rec2{0x17, 0x03, 0x03, 0x00, 0x02, 0xdd, 0xee};
  ASSERT_TRUE(c.write(vision_block(kUuid, false, kVisionDirect, rec1, 0)));
  ASSERT_TRUE(c.write_raw(rec2));
  Bytes want = rec1;
  put_bytes(want, rec2);
  got.clear();
  while (got.size() < want.size() && !reader.done && c.read(chunk) == MiniClient::Got::Data)
    put_bytes(got, reader.feed(chunk));
  EXPECT_TRUE(reader.done);
  EXPECT_EQ(reader.command, kVisionDirect);
  c.go_raw();
  while (got.size() < want.size() && c.read(chunk) == MiniClient::Got::Data) put_bytes(got, chunk);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(eventually([](const NodeStats& s) {
    return s.vision_uplink_direct == 1 && s.vision_downlink_direct == 1;
  }));
}

TEST_F(TestNodeServer, VisionWithoutUserIdKnob) {
  testing::EchoServer echo(false);
  Knobs k;
  k.vision_omit_uuid = true;
  start(k);
  MiniClient c;
  ASSERT_TRUE(c.handshake(node->port(), inputs())) << c.error;
  ASSERT_TRUE(c.write(request(1, echo.port(), true)));
  ASSERT_TRUE(c.write(vision_block(kUuid, true, kVisionContinue, Bytes{'h', 'i'}, 10)));
  Bytes chunk;
  ASSERT_EQ(c.read(chunk), MiniClient::Got::Data);
  ASSERT_GE(chunk.size(), 9u);
  EXPECT_EQ(chunk[2], kVisionContinue);  // the block header right behind the response header
  EXPECT_EQ(get_u16(chunk, 3), 2u);
  EXPECT_EQ(chunk[7], 'h');
}

Bytes keep_frame(std::uint16_t id, std::string_view data) {
  MuxFrame f;
  f.id = id;
  f.status = MuxStatus::Keep;
  f.option = 1;
  f.data = Bytes(data.begin(), data.end());
  return encode_mux_frame(f);
}
Bytes new_frame(std::uint16_t id, std::uint16_t port) {
  MuxFrame f;
  f.id = id;
  f.status = MuxStatus::New;
  f.network = MuxNetwork::Udp;
  f.target = VlessTarget{VlessTarget::Kind::Ipv4, {127, 0, 0, 1}, "", port};
  return encode_mux_frame(f);
}

class TestNodeMuxServer : public TestNodeServer {
 protected:
  testing::EchoServer udp{true};
  MiniClient c;
  MuxDecoder frames;
  bool header_seen = false;

  void open(bool vision) {
    ASSERT_TRUE(c.handshake(node->port(), inputs())) << c.error;
    ASSERT_TRUE(c.write(request(3, 0, vision)));
  }
  // The next frames from the node (the response header stripped once).
  std::vector<MuxFrame> next() {
    Bytes chunk;
    while (c.read(chunk) == MiniClient::Got::Data) {
      ByteView v = chunk;
      if (!header_seen) {
        EXPECT_GE(v.size(), 2u);
        v = v.subspan(2);
        header_seen = true;
      }
      auto f = frames.feed(v);
      if (!f.empty() || frames.malformed()) return f;
    }
    return {};
  }
};

TEST_F(TestNodeMuxServer, UdpSubStreamsCarryDatagramsBothWays) {
  start();
  open(false);
  Bytes up = new_frame(1, udp.port());
  put_bytes(up, keep_frame(1, "hello"));
  ASSERT_TRUE(c.write(up));
  auto f = next();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].id, 1);
  EXPECT_EQ(f[0].status, MuxStatus::Keep);
  EXPECT_EQ(*f[0].data, (Bytes{'h', 'e', 'l', 'l', 'o'}));

  Bytes more = new_frame(2, udp.port());
  MuxFrame alive;
  alive.status = MuxStatus::KeepAlive;
  put_bytes(more, encode_mux_frame(alive));
  MuxFrame end;
  end.id = 1;
  end.status = MuxStatus::End;
  put_bytes(more, encode_mux_frame(end));
  put_bytes(more, keep_frame(1, "lost"));  // stream 1 has ended
  put_bytes(more, keep_frame(2, "second"));
  ASSERT_TRUE(c.write(more));
  f = next();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].id, 2);
  EXPECT_EQ(*f[0].data, (Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
  EXPECT_EQ(node->stats().mux_streams, 2u);
}

TEST_F(TestNodeMuxServer, WorksInsideVision) {
  start();
  open(true);
  Bytes up = new_frame(9, udp.port());
  put_bytes(up, keep_frame(9, "v"));
  ASSERT_TRUE(c.write(vision_block(kUuid, true, kVisionContinue, up, 900)));
  Bytes chunk;
  ASSERT_EQ(c.read(chunk), MiniClient::Got::Data);
  BlockReader reader{kUuid};
  Bytes plain = reader.feed(ByteView(chunk).subspan(2));
  auto f = frames.feed(plain);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(*f[0].data, (Bytes{'v'}));
}

TEST_F(TestNodeMuxServer, FaultKnobs) {
  Knobs k;
  k.mux_fault = MuxFault::EndAfterReply;
  start(k);
  open(false);
  Bytes up = new_frame(4, udp.port());
  put_bytes(up, keep_frame(4, "x"));
  ASSERT_TRUE(c.write(up));
  std::vector<MuxFrame> all;
  while (all.size() < 2) {
    auto f = next();
    if (f.empty()) break;
    all.insert(all.end(), f.begin(), f.end());
  }
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].status, MuxStatus::Keep);
  EXPECT_EQ(all[1].status, MuxStatus::End);
  EXPECT_EQ(all[1].id, 4);
}

TEST_F(TestNodeMuxServer, MalformedRepliesKnob) {
  Knobs k;
  k.mux_fault = MuxFault::MalformedReplies;
  start(k);
  open(false);
  Bytes up = new_frame(4, udp.port());
  put_bytes(up, keep_frame(4, "x"));
  ASSERT_TRUE(c.write(up));
  EXPECT_TRUE(next().empty());
  EXPECT_TRUE(frames.malformed());
}

TEST_F(TestNodeMuxServer, MalformedFrameFromTheClientEndsTheConnection) {
  start();
  open(false);
  ASSERT_TRUE(c.write(Bytes{0x00, 0x04, 0x00, 0x01, 0x09, 0x00}));
  Bytes chunk;
  MiniClient::Got g = c.read(chunk);
  while (g == MiniClient::Got::Data) g = c.read(chunk);  // at most the response header
  EXPECT_TRUE(eventually([](const NodeStats& s) { return s.last_failure.find("malformed") != std::string::npos; }));
}

}  // namespace
}  // namespace test_node
