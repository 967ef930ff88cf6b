// The REALITY check on ClientHellos sealed by hand, the way a client seals them.

#include <gtest/gtest.h>

#include "hello_builder.h"
#include "test_node/reality_auth.h"

namespace test_node {
namespace {

using testing::SealInputs;

struct AuthCase {
  const char* name;
  std::function<void(SealInputs&, AuthConfig&)> change;
  std::function<void(Bytes& message)> tamper;
  AuthFailure expected;
};

class TestNodeReality : public ::testing::Test {
 protected:
  X25519Pair node = x25519_generate();
  std::uint32_t now = testing::unix_now();

  AuthOutcome run(const AuthCase& c, testing::SealedHello* sealed_out = nullptr) {
    SealInputs in;
    in.node_public = node.public_key;
    in.short_id = {0xa1, 0xb2, 0xc3};
    in.unix_time = now;
    AuthConfig cfg;
    cfg.private_key = node.private_key;
    cfg.short_ids = {{0x01}, {0xa1, 0xb2, 0xc3}};
    if (c.change) c.change(in, cfg);
    testing::SealedHello sealed = testing::seal_hello(in);
    if (c.tamper) c.tamper(sealed.message);
    if (sealed_out) *sealed_out = sealed;
    auto parsed = parse_client_hello_record(testing::wrap_record(sealed.message));
    EXPECT_TRUE(parsed.hello) << c.name;
    if (!parsed.hello) return {};
    return authenticate(*parsed.hello, cfg, now);
  }
};

TEST_F(TestNodeReality, AcceptsAHelloSealedForThisNode) {
  testing::SealedHello sealed;
  AuthOutcome out = run({"ok", nullptr, nullptr, AuthFailure::None}, &sealed);
  ASSERT_TRUE(out.ok()) << auth_failure_text(out.failure);
  EXPECT_EQ(out.auth_key, sealed.auth_key);  // the key the client derived
  EXPECT_EQ(out.client_time, now);
  EXPECT_EQ(out.short_id, (Bytes{0xa1, 0xb2, 0xc3, 0, 0, 0, 0, 0}));
}

TEST_F(TestNodeReality, RefusesEveryBrokenCondition) {
  std::vector<AuthCase> cases = {
      {"other node key", [](SealInputs& in, AuthConfig&) { in.node_public = x25519_generate().public_key; },
       nullptr, AuthFailure::SealOpen},
      {"unknown short id", [](SealInputs& in, AuthConfig&) { in.short_id = {0xa1, 0xb2}; }, nullptr,
       AuthFailure::ShortId},
      {"short id longer than configured", [](SealInputs& in, AuthConfig&) { in.short_id = {0xa1, 0xb2, 0xc3, 0}; },
       nullptr, AuthFailure::None},  // zero padding makes them equal
      {"empty short id not configured", [](SealInputs& in, AuthConfig&) { in.short_id = {}; }, nullptr,
       AuthFailure::ShortId},
      {"empty short id configured",
       [](SealInputs& in, AuthConfig& cfg) {
         in.short_id = {};
         cfg.short_ids = {{}};
       },
       nullptr, AuthFailure::None},
      {"clock 200 s behind", [this](SealInputs& in, AuthConfig&) { in.unix_time = now - 200; }, nullptr,
       AuthFailure::Time},
      {"clock 200 s ahead", [this](SealInputs& in, AuthConfig&) { in.unix_time = now + 200; }, nullptr,
       AuthFailure::Time},
      {"clock 100 s behind", [this](SealInputs& in, AuthConfig&) { in.unix_time = now - 100; }, nullptr,
       AuthFailure::None},
      {"no time check",
       [](SealInputs& in, AuthConfig& cfg) {
         in.unix_time = 0;
         cfg.max_time_diff = std::chrono::seconds(0);
       },
       nullptr, AuthFailure::None},
      {"version bytes", [](SealInputs& in, AuthConfig&) { in.version = {0x1A, 0x01, 0x11, 0x00}; }, nullptr,
       AuthFailure::Version},
      {"server name not served", [](SealInputs&, AuthConfig& cfg) { cfg.server_names = {"other.example"}; },
       nullptr, AuthFailure::ServerName},
      {"server name served", [](SealInputs&, AuthConfig& cfg) { cfg.server_names = {"www.example.com"}; },
       nullptr, AuthFailure::None},
      // Any change to the hello outside the session id changes the associated data.
      {"hello changed after sealing", nullptr, [](Bytes& m) { m[m.size() - 1] ^= 0x01; }, AuthFailure::SealOpen},
      {"session id changed", nullptr, [](Bytes& m) { m[39] ^= 0x01; }, AuthFailure::SealOpen},
      {"random changed", nullptr, [](Bytes& m) { m[6] ^= 0x01; }, AuthFailure::SealOpen},
  };
  for (const auto& c : cases) {
    AuthOutcome out = run(c);
    EXPECT_EQ(out.failure, c.expected) << c.name << ": " << auth_failure_text(out.failure);
  }
}

TEST_F(TestNodeReality, HelloWithoutUsableShareOrSessionId) {
  AuthConfig cfg;
  cfg.private_key = node.private_key;
  testing::HelloFields fields;  // no X25519 share
  auto no_share = parse_client_hello(testing::build_hello(fields));
  ASSERT_TRUE(no_share.hello);
  EXPECT_EQ(authenticate(*no_share.hello, cfg, now).failure, AuthFailure::NoX25519Share);

  fields.x25519_public = x25519_generate().public_key;
  fields.session_id = Bytes(32, 0);
  fields.tls13 = false;
  auto tls12 = parse_client_hello(testing::build_hello(fields));
  ASSERT_TRUE(tls12.hello);
  EXPECT_EQ(authenticate(*tls12.hello, cfg, now).failure, AuthFailure::NoTls13);

  fields.tls13 = true;
  fields.session_id = Bytes(16, 7);
  auto short_sid = parse_client_hello(testing::build_hello(fields));
  ASSERT_TRUE(short_sid.hello);
  EXPECT_EQ(authenticate(*short_sid.hello, cfg, now).failure, AuthFailure::BadSessionIdLength);

  fields.session_id = Bytes(32, 0);
  fields.x25519_public = Key32{};  // the all-zero point gives an all-zero secret
  auto zero = parse_client_hello(testing::build_hello(fields));
  ASSERT_TRUE(zero.hello);
  EXPECT_EQ(authenticate(*zero.hello, cfg, now).failure, AuthFailure::BadPeerKey);
}

}  // namespace
}  // namespace test_node
