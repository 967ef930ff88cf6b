#include <gtest/gtest.h>

#include "support/rfc8448.h"
#include "support/test_support.h"
#include "tw_proto/tls/server_hello.h"

namespace tw_proto::tls {
namespace {

using testing::hex;
using testing::unhex;
namespace rfc = testing::rfc8448;

Bytes record(std::uint8_t type, ByteView body) {
  Bytes out = {type, 3, 3};
  put_u16(out, static_cast<unsigned>(body.size()));
  append(out, body);
  return out;
}

TEST(FindServerHello, Cases) {
  const Bytes hello = unhex(rfc::kServerHelloRecord);
  const Bytes other_handshake = record(22, Bytes{8, 0, 0, 2, 0, 0});
  Bytes incomplete(hello.begin(), hello.begin() + 60);
  Bytes after_other = other_handshake;
  append(after_other, hello);
  Bytes after_other_incomplete = other_handshake;
  append(after_other_incomplete, incomplete);
  Bytes then_alert = other_handshake;
  append(then_alert, Bytes{21, 3, 3, 0, 2, 2, 40});

  struct Case {
    const char* name;
    Bytes buffer;
    std::optional<std::size_t> found_at;  // nullopt and !error: more bytes needed
    bool error;
  };
  const Case cases[] = {
      {"whole ServerHello", hello, 0, false},
      {"ServerHello split over reads", incomplete, std::nullopt, false},
      {"header only", Bytes(hello.begin(), hello.begin() + 3), std::nullopt, false},
      {"after another handshake record", after_other, other_handshake.size(), false},
      {"after another record, not complete", after_other_incomplete, std::nullopt, false},
      {"only another handshake record", other_handshake, std::nullopt, true},
      {"a record of another type", then_alert, std::nullopt, true},
      {"application data first", record(23, Bytes(40, 1)), std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_server_hello(c.buffer);
    if (c.error) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().kind(), TlsError::Kind::AuthFailed);
      continue;
    }
    ASSERT_TRUE(found);
    if (c.found_at) {
      ASSERT_TRUE(std::holds_alternative<ServerHelloRecord>(*found));
      EXPECT_EQ(std::get<ServerHelloRecord>(*found).offset, *c.found_at);
      EXPECT_EQ(std::get<ServerHelloRecord>(*found).length, hello.size());
    } else {
      EXPECT_TRUE(std::holds_alternative<NeedMoreBytes>(*found));
    }
  }
}

// Builds a ServerHello record from its parts so that each length can be made to lie.
struct HelloParts {
  Bytes random = Bytes(32, 0xAB);
  Bytes session_id = Bytes(32, 0x11);
  std::uint16_t suite = 0x1301;
  Bytes extensions = [] {
    Bytes e = unhex("002b00020304" "00330024001d0020");
    e.insert(e.end(), 32, 0x5E);
    return e;
  }();
  std::optional<std::size_t> session_id_length;  // as written
  std::optional<std::size_t> extensions_length;
  std::optional<std::size_t> message_length;

  Bytes build() const {
    Bytes body;
    put_u16(body, 0x0303);
    append(body, random);
    put_u8(body, static_cast<unsigned>(session_id_length.value_or(session_id.size())));
    append(body, session_id);
    put_u16(body, suite);
    put_u8(body, 0);
    put_u16(body, static_cast<unsigned>(extensions_length.value_or(extensions.size())));
    append(body, extensions);
    Bytes message = {2};
    put_u24(message, message_length.value_or(body.size()));
    append(message, body);
    return record(22, message);
  }
};

TEST(ParseServerHello, Rfc8448Hello) {
  auto hello = parse_server_hello(unhex(rfc::kServerHelloRecord));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->suite, 0x1301);
  EXPECT_EQ(hex(hello->x25519_share), "c9828876112095fe66762bdbf7c672e156d6cc253b833df1dd69b1b04e751f0f");
}

TEST(ParseServerHello, Table) {
  const Bytes key(32, 0x5E);
  auto key_share = [&](std::uint16_t group, std::size_t key_len) {
    Bytes ext;
    put_u16(ext, 0x0033);
    put_u16(ext, static_cast<unsigned>(4 + key_len));
    put_u16(ext, group);
    put_u16(ext, static_cast<unsigned>(key_len));
    ext.insert(ext.end(), key_len, 0x5E);
    return ext;
  };
  struct Case {
    const char* name;
    HelloParts parts;
    bool ok;
    std::uint16_t suite = 0x1301;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", {}, true});
  {
    HelloParts p;
    p.suite = 0x1303;
    cases.push_back({"other suite is reported, not judged here", p, true, 0x1303});
  }
  {
    HelloParts p;
    p.session_id.clear();
    cases.push_back({"empty session id", p, true});
  }
  {
    HelloParts p;
    p.extensions = key_share(0x0017, 65);
    cases.push_back({"P-256 share", p, false});
  }
  {
    HelloParts p;
    p.extensions = key_share(0x001D, 31);
    cases.push_back({"short X25519 key", p, false});
  }
  {
    HelloParts p;
    p.extensions = key_share(0x0017, 32);
    append(p.extensions, key_share(0x001D, 32));
    cases.push_back({"second share is X25519", p, true});
  }
  {
    HelloParts p;
    p.extensions = unhex("002b00020304");
    cases.push_back({"no key share", p, false});
  }
  {
    HelloParts p;
    p.session_id_length = 250;
    cases.push_back({"session id length past the record", p, false});
  }
  {
    HelloParts p;
    p.extensions_length = p.extensions.size() + 1;
    cases.push_back({"extensions length past the record", p, false});
  }
  {
    HelloParts p;
    p.message_length = 60;  // the key share lies beyond the message's own end
    cases.push_back({"message length shorter than its extensions", p, false});
  }
  {
    HelloParts p;
    p.message_length = 5000;
    cases.push_back({"message length past the record", p, false});
  }
  {
    HelloParts p;
    p.extensions = unhex("0033ffff001d0020");
    p.extensions.insert(p.extensions.end(), 32, 1);
    cases.push_back({"extension length past the extensions", p, false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hello = parse_server_hello(c.parts.build());
    ASSERT_EQ(hello.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(hello->suite, c.suite);
      EXPECT_EQ(Bytes(hello->x25519_share.begin(), hello->x25519_share.end()), key);
    } else {
      EXPECT_EQ(hello.error().kind(), TlsError::Kind::ParseServerHello);
    }
  }
}

// A HelloRetryRequest is a ServerHello with a fixed random; whatever its key_share holds,
// it ends the handshake with its own kind. One byte off, it is an ordinary ServerHello.
TEST(ParseServerHello, HelloRetryRequestIsKnownByItsRandom) {
  HelloParts retry;
  retry.random.assign(kHelloRetryRandom.begin(), kHelloRetryRandom.end());
  retry.extensions = unhex("002b00020304" "003300020017");
  auto hello = parse_server_hello(retry.build());
  ASSERT_FALSE(hello);
  EXPECT_EQ(hello.error().kind(), TlsError::Kind::HelloRetryRequest);
  EXPECT_EQ(hello.error().text(), "server asked for a HelloRetryRequest");

  HelloParts with_share;
  with_share.random = retry.random;
  EXPECT_EQ(parse_server_hello(with_share.build()).error().kind(), TlsError::Kind::HelloRetryRequest);
  with_share.random[31] ^= 1;
  EXPECT_TRUE(parse_server_hello(with_share.build()));
  EXPECT_EQ(hex(Bytes(kHelloRetryRandom.begin(), kHelloRetryRandom.end())),
            "cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c");
}

// Every truncation of a good hello (as the record length field then claims) is refused
// without reading past the bytes given.
TEST(ParseServerHello, EveryTruncationIsRefused) {
  const Bytes good = HelloParts{}.build();
  for (std::size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    auto hello = parse_server_hello(cut);
    EXPECT_FALSE(hello) << n;
  }
}

}  // namespace
}  // namespace tw_proto::tls
