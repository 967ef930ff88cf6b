/*
 * Checks how text settings become a client configuration and how destination addresses are read
 * and written. The parsers for UUIDs, hex and public keys are tested alone first, then through
 * ClientConfig::create, which takes the same kinds of text and reports which one it could not use.
 * The address tests follow a host string to its kind, its printed text and its byte encoding. The
 * tests share a UUID and a key that parse, so a case can vary one input while the others stay
 * valid.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tw_proto/config.h"

namespace tw_proto {
namespace {

using testing::hex;

constexpr const char* kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr const char* kKey = "SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc";  // URL-safe, unpadded

// The bare digits are parsed first and checked through hex, so the loop compares against a proven
// value. Case, hyphens at odd positions, and leading or trailing whitespace make no difference,
// including the non-ASCII spaces U+00A0 and U+3000.
TEST(ParseUuid, AcceptedForms) {
  const std::string digits = "b831381d63244d53ad4f8cda48b30811";
  const auto expected = parse_uuid(digits);
  ASSERT_TRUE(expected);
  EXPECT_EQ(hex(*expected), digits);
  for (const char* form : {kUuid, "B831381D-6324-4D53-AD4F-8CDA48B30811", "  b831381d63244d53ad4f8cda48b30811\t\n",
                           "b8-31381d63244d53ad4f8cda48b308-11", "\u00a0b831381d63244d53ad4f8cda48b30811\u3000"}) {
    SCOPED_TRACE(form);
    auto parsed = parse_uuid(form);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, *expected);
  }
  // 31 digits read as 32 with a leading zero.
  auto short_form = parse_uuid("831381d63244d53ad4f8cda48b30811");
  ASSERT_TRUE(short_form);
  EXPECT_EQ(hex(*short_form), "0831381d63244d53ad4f8cda48b30811");
}

// The rows have 30 digits, 34 digits, a non-hex letter, no text at all, and a space between
// digits. Whitespace is dropped at the ends only, while hyphens may stand inside.
TEST(ParseUuid, Refused) {
  for (const char* bad : {"831381d63244d53ad4f8cda48b3081", "b831381d63244d53ad4f8cda48b3081122",
                          "g831381d63244d53ad4f8cda48b30811", "", "b831381d 63244d53ad4f8cda48b30811"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_uuid(bad));
  }
}

TEST(ParseHex, Table) {
  struct Case {
    const char* text;
    // nullopt means the text must be refused. An empty string means it parses to zero bytes, which
    // is a success.
    std::optional<const char*> hex;
  };
  const Case cases[] = {
      {"", ""}, {"abc", "0abc"}, {"0123456789abcdef", "0123456789abcdef"}, {" AB ", "ab"},
      {"0x12", std::nullopt}, {"zz", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_hex(c.text);
    // Presence is compared first and stops the test on a mismatch, so c.hex holds a value whenever
    // the dereference below is reached.
    ASSERT_EQ(parsed.has_value(), c.hex.has_value());
    if (parsed) {
      EXPECT_EQ(hex(*parsed), *c.hex);
    }
  }
}

// 43 base64 characters carry 258 bits: 32 bytes and two spare bits that must be zero. The final c
// has value 28 (011100) and passes, while d is 29 (011101) and is refused.
TEST(ParsePublicKey, Forms) {
  const auto url_safe = parse_public_key(kKey);
  ASSERT_TRUE(url_safe);
  // The same key in the standard alphabet, with / in place of _ and with = padding.
  const auto standard = parse_public_key("SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW/pZo7yz9aIlqgc=");
  ASSERT_TRUE(standard);
  EXPECT_EQ(*url_safe, *standard);
  EXPECT_TRUE(parse_public_key("  SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc\n"));
  // 31 and 33 bytes.
  EXPECT_FALSE(parse_public_key("SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqg"));
  EXPECT_FALSE(parse_public_key("SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgcA"));
  // Last character with non-zero trailing bits.
  EXPECT_FALSE(parse_public_key("SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgd"));
}

TEST(ClientConfig, BuildsFromTheStartRecordTexts) {
  auto config = ClientConfig::create("node.example", 443, kUuid, "xtls-rprx-vision", "www.example.com", kKey,
                                     "abc", "firefox");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->server, "node.example");
  EXPECT_EQ(config->port, 443);
  EXPECT_EQ(hex(config->uuid), "b831381d63244d53ad4f8cda48b30811");
  EXPECT_EQ(config->flow, "xtls-rprx-vision");
  EXPECT_EQ(config->sni, "www.example.com");
  EXPECT_EQ(hex(config->short_id), "0abc");
  EXPECT_EQ(config->fingerprint, Fingerprint::Firefox120);
  // create takes no seeds, so these are the values it fills in. The extra parentheses keep the
  // commas inside the braces from splitting the macro arguments.
  EXPECT_EQ(config->vision_seeds, (std::array<std::uint32_t, 4>{900, 500, 900, 256}));
  EXPECT_FALSE(config->dial_ip);
  const RealityParams params = config->reality_params();
  EXPECT_EQ(params.sni, "www.example.com");
  EXPECT_EQ(params.short_id, config->short_id);
  EXPECT_EQ(params.public_key, config->public_key);
  EXPECT_EQ(params.fingerprint, Fingerprint::Firefox120);
}

// When several inputs are bad, the first in parameter order is reported: UUID, then public key,
// then short id. A short id may have up to 16 hex digits, which is 8 bytes; 17 digits would
// already need a ninth byte. Empty short id, flow, SNI and fingerprint texts are accepted.
TEST(ClientConfig, ErrorsInParameterOrder) {
  struct Case {
    const char* uuid;
    const char* key;
    const char* short_id;
    std::optional<ClientConfigError> error;
  };
  const Case cases[] = {
      {kUuid, kKey, "", std::nullopt},
      {kUuid, kKey, "0123456789abcdef", std::nullopt},
      {kUuid, kKey, "0123456789abcdef0", ClientConfigError::ShortId},
      {kUuid, kKey, "0123456789abcdef01", ClientConfigError::ShortId},
      {kUuid, kKey, "xy", ClientConfigError::ShortId},
      {kUuid, "not a key", "", ClientConfigError::PublicKey},
      {"bad", "not a key", "xy", ClientConfigError::Uuid},
      {kUuid, "not a key", "xy", ClientConfigError::PublicKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uuid) + " " + c.key + " " + c.short_id);
    auto config = ClientConfig::create("n", 1, c.uuid, "", "", c.key, c.short_id, "");
    if (c.error) {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error(), *c.error);
    } else {
      EXPECT_TRUE(config);
    }
  }
  EXPECT_EQ(hex(ClientConfig::create("n", 1, kUuid, "", "", kKey, "0123456789abcdef", "")->short_id),
            "0123456789abcdef");
}

// The flow must match one of two names exactly: case counts and a trailing space is not trimmed.
// create accepts the other texts too, so an unknown flow is no configuration error.
TEST(IsVisionFlow, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"xtls-rprx-vision", true},   {"xtls-rprx-vision-udp443", true}, {"", false},
      {"xtls-rprx-vision-udp", false}, {"XTLS-RPRX-VISION", false},    {"xtls-rprx-vision ", false},
  };
  for (const auto& [flow, expected] : cases) {
    auto config = ClientConfig::create("n", 1, kUuid, flow, "", kKey, "", "");
    EXPECT_EQ(is_vision_flow(*config), expected) << flow;
  }
}

TEST(Address, FromHostTextAndWireForm) {
  struct Case {
    const char* host;
    bool ip;
    const char* text;
    // Null where the row checks only the classification and the text, not the encoding.
    const char* wire;
  };
  const Case cases[] = {
      {"10.0.0.1", true, "10.0.0.1", "010a000001"},
      {"2001:db8::1", true, "2001:db8::1", "0320010db8000000000000000000000001"},
      {"[2001:db8::1]", false, "[2001:db8::1]", "020d5b323030313a6462383a3a315d"},
      {"a.b", false, "a.b", "0203612e62"},
      {"010.0.0.1", false, "010.0.0.1", nullptr},
      {"10.0.0", false, "10.0.0", nullptr},
      {"Example.COM", false, "Example.COM", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const Address address = Address::from_host(c.host);
    EXPECT_EQ(address.is_ip(), c.ip);
    EXPECT_EQ(address.host_text(), c.text);
    if (c.wire) {
      // The leading ff shows that encode appends to the buffer and keeps what is there. The form
      // is a type byte (01 IPv4, 02 domain, 03 IPv6) and then the address; a domain also has a
      // length byte, so a.b becomes 02 03 61 2e 62.
      Bytes out{0xff};
      ASSERT_TRUE(address.encode(out));
      EXPECT_EQ(hex(out), std::string("ff") + c.wire);
    }
  }
}

// The domain length must fit in one byte. 255 characters give 1 + 1 + 255 = 257 bytes; with 256,
// encode returns false and writes nothing.
TEST(Address, DomainWithoutWireForm) {
  Bytes out;
  EXPECT_TRUE(Address::domain(std::string(255, 'a')).encode(out));
  EXPECT_EQ(out.size(), 257u);
  out.clear();
  EXPECT_FALSE(Address::domain(std::string(256, 'a')).encode(out));
  EXPECT_TRUE(out.empty());
}

// An IPv6 address is put in brackets so that its own colons cannot be confused with the one before
// the port.
TEST(Destination, TextForm) {
  EXPECT_EQ((Destination{Address::from_host("10.0.0.1"), 443}).fmt(), "10.0.0.1:443");
  EXPECT_EQ((Destination{Address::from_host("2001:db8::1"), 443}).fmt(), "[2001:db8::1]:443");
  EXPECT_EQ((Destination{Address::from_host("example.com"), 80}).fmt(), "example.com:80");
}

}  // namespace
}  // namespace tw_proto
