// Start parameters: the standalone readers with positions, defaults, and the validation
// with its boundaries, order and secrecy.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "test_values.h"

namespace {

using tw_protocol::ProbeSpec;
using tw_protocol::RoutingSpec;
using tw_protocol::StartParams;
using tw_protocol::testing::sample_params;

constexpr const char* kFive = R"("server":"s","uuid":"u","sni":"n","public_key":"k","short_id":"")";

std::string doc(std::string_view extra) {
  std::string out = std::string("{") + kFive;
  if (!extra.empty()) out += "," + std::string(extra);
  return out + "}";
}

TEST(StartParamsRead, DefaultsForAbsentMembers) {
  auto r = StartParams::from_json(doc(""));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->port, 443);
  EXPECT_EQ(r->fingerprint, "chrome");
  EXPECT_EQ(r->flow, "xtls-rprx-vision");
  EXPECT_EQ(r->routing, RoutingSpec{});
  EXPECT_EQ(r->dns, (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
  EXPECT_EQ(r->mtu, 1400);
  EXPECT_FALSE(r->probe);
  EXPECT_EQ(r->short_id, "");

  struct Case {
    std::string extra;
    std::function<void(const StartParams&)> check;
  };
  const Case cases[] = {
      {R"("probe":null)", [](const StartParams& p) { EXPECT_FALSE(p.probe); }},
      {R"("dns":[])", [](const StartParams& p) { EXPECT_TRUE(p.dns.empty()); }},
      {R"("fingerprint":"")", [](const StartParams& p) { EXPECT_EQ(p.fingerprint, ""); }},
      {R"("routing":{})", [](const StartParams& p) { EXPECT_EQ(p.routing, RoutingSpec{}); }},
      {R"("port":0,"mtu":0)", [](const StartParams& p) { EXPECT_EQ(p.port + p.mtu, 0); }},
      {R"("port":65535)", [](const StartParams& p) { EXPECT_EQ(p.port, 65535); }},
      {R"("Port":1)", [](const StartParams& p) { EXPECT_EQ(p.port, 443); }},
      {R"("\u006dtu":576)", [](const StartParams& p) { EXPECT_EQ(p.mtu, 576); }},
      {R"("probe":{"path":"/p","port":8,"host":"h"})",
       [](const StartParams& p) { EXPECT_EQ(p.probe, (ProbeSpec{"h", 8, "/p"})); }},
  };
  for (const auto& c : cases) {
    auto p = StartParams::from_json(doc(c.extra));
    ASSERT_TRUE(p) << c.extra << ": " << p.error().text();
    c.check(*p);
  }
}

TEST(StartParamsRead, RefusalsCarryPositions) {
  struct Refusal {
    std::string text;
    std::string error;
  };
  const Refusal cases[] = {
      {R"({"server":"s","uuid":"u","sni":"n","public_key":"k"})", "missing field `short_id` at line 1 column 52"},
      {R"({"server":"s","public_key":"k","short_id":""})", "missing field `uuid` at line 1 column 45"},
      {R"({"Uuid":"u","server":"s","sni":"n","public_key":"k","short_id":""})",
       "missing field `uuid` at line 1 column 66"},
      {doc(R"("probe":null,"probe":{"host":"h","port":1,"path":"/"})"), "duplicate field `probe` at line 1 column 86"},
      {doc(R"("port":70000)"), "invalid value: integer `70000`, expected u16 at line 1 column 78"},
      {doc(R"("port":65536)"), "invalid value: integer `65536`, expected u16 at line 1 column 78"},
      {doc(R"("port":-1)"), "invalid value: integer `-1`, expected u16 at line 1 column 75"},
      {doc(R"("port":"443")"), "invalid type: string \"443\", expected u16 at line 1 column 78"},
      {doc(R"("routing":null)"), "invalid type: null, expected struct RoutingSpec at line 1 column 80"},
      {doc(R"("probe":"h")"), "invalid type: string \"h\", expected struct ProbeSpec at line 1 column 77"},
      {doc(R"("probe":{"host":"h","port":1})"), "missing field `path` at line 1 column 95"},
      {doc(R"("dns":"1.1.1.1")"), "invalid type: string \"1.1.1.1\", expected a sequence at line 1 column 81"},
      {doc(R"("dns":[1])"), "invalid type: integer `1`, expected a string at line 1 column 74"},
      {doc(R"("routing":{"quic_guard":"yes"})"), "invalid type: string \"yes\", expected a boolean at line 1 column 95"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {doc("") + " x", "trailing characters at line 1 column 68"},
      {"[]", "invalid length 0, expected struct StartParams with 12 elements at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct StartParams at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = StartParams::from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << "text: " << c.text;
  }
  // The self-test's file may span lines and end in blank lines.
  EXPECT_TRUE(StartParams::from_json("{\n  " + std::string(kFive) + "\n}\n\n  "));
}

TEST(StartParamsRead, UnknownMemberNestedDeeplyIsSkipped) {
  std::string deep = "{\"x\":";
  for (int i = 0; i < 100'000; ++i) deep += (i % 2) ? "[" : "{\"k\":";
  for (int i = 100'000; i-- > 0;) deep += (i % 2) ? "]" : "}";
  deep += "," + std::string(kFive) + "}";
  auto r = StartParams::from_json(deep);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->server, "s");
}

TEST(RoutingSpecRead, Standalone) {
  auto empty = RoutingSpec::from_json("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, RoutingSpec{});
  auto full = RoutingSpec::from_json(
      R"({"direct_suffixes":["ru"],"direct_exact":["a.b"],"direct_cidrs":["10.0.0.0/8"],)"
      R"("direct_geoip":["RU"],"always_direct":["1.2.3.4"],"adblock":true,"quic_guard":true})");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->adblock && full->quic_guard);
  EXPECT_EQ(full->always_direct, std::vector<std::string>{"1.2.3.4"});
  EXPECT_EQ(RoutingSpec::from_json(R"({"adblock":1})").error().text(),
            "invalid type: integer `1`, expected a boolean at line 1 column 12");
  EXPECT_EQ(RoutingSpec::from_json("null").error().text(),
            "invalid type: null, expected struct RoutingSpec at line 1 column 4");
}

struct Mutation {
  std::string what;
  std::function<void(StartParams&)> change;
  std::string error;  // empty: passes
};

TEST(StartParamsValidate, Boundaries) {
  const Mutation cases[] = {
      {"sample", [](StartParams&) {}, ""},
      {"server 253", [](StartParams& p) { p.server = std::string(253, 'a'); }, ""},
      {"server 254", [](StartParams& p) { p.server = std::string(254, 'a'); }, "bad server"},
      {"server empty", [](StartParams& p) { p.server = ""; }, "bad server"},
      {"server ipv4", [](StartParams& p) { p.server = "203.0.113.1"; }, ""},
      {"server ipv6", [](StartParams& p) { p.server = "2001:db8::1"; }, ""},
      {"server bracketed", [](StartParams& p) { p.server = "[2001:db8::1]"; }, "bad server"},
      {"server non-ascii", [](StartParams& p) { p.server = "n\xC3\xB6" "de.example"; }, "bad server"},
      {"server leading space", [](StartParams& p) { p.server = " node.example"; }, "bad server"},
      {"server trailing space", [](StartParams& p) { p.server = "node.example "; }, "bad server"},
      {"server underscore", [](StartParams& p) { p.server = "a_b"; }, "bad server"},
      {"port 0", [](StartParams& p) { p.port = 0; }, "bad port"},
      {"port 65535", [](StartParams& p) { p.port = 65535; }, ""},
      {"uuid 36 hyphens", [](StartParams& p) { p.uuid = std::string(36, '-'); }, ""},
      {"uuid upper", [](StartParams& p) { p.uuid = "0F8E4B8C-6A44-4E5A-9D1F-2B3C4D5E6F70"; }, ""},
      {"uuid 35", [](StartParams& p) { p.uuid.pop_back(); }, "bad uuid"},
      {"uuid 37", [](StartParams& p) { p.uuid += "0"; }, "bad uuid"},
      {"uuid g", [](StartParams& p) { p.uuid[0] = 'g'; }, "bad uuid"},
      {"sni empty", [](StartParams& p) { p.sni = ""; }, "bad sni"},
      {"sni 254", [](StartParams& p) { p.sni = std::string(254, 'a'); }, "bad sni"},
      {"key 64", [](StartParams& p) { p.public_key = std::string(64, 'A'); }, ""},
      {"key 65", [](StartParams& p) { p.public_key = std::string(65, 'A'); }, "bad public key"},
      {"key empty", [](StartParams& p) { p.public_key = ""; }, "bad public key"},
      {"key both alphabets", [](StartParams& p) { p.public_key = "ab+/cd-_ef=="; }, ""},
      {"key space", [](StartParams& p) { p.public_key = "ab cd"; }, "bad public key"},
      {"short id 16", [](StartParams& p) { p.short_id = "0123456789abcdef"; }, ""},
      {"short id 17", [](StartParams& p) { p.short_id = "0123456789abcdef0"; }, "bad short id"},
      {"short id 3", [](StartParams& p) { p.short_id = "ABC"; }, ""},
      {"short id empty", [](StartParams& p) { p.short_id = ""; }, ""},
      {"short id x", [](StartParams& p) { p.short_id = "0x"; }, "bad short id"},
      {"mtu 575", [](StartParams& p) { p.mtu = 575; }, "bad mtu"},
      {"mtu 576", [](StartParams& p) { p.mtu = 576; }, ""},
      {"mtu 9000", [](StartParams& p) { p.mtu = 9000; }, ""},
      {"mtu 9001", [](StartParams& p) { p.mtu = 9001; }, "bad mtu"},
      {"mtu 0", [](StartParams& p) { p.mtu = 0; }, "bad mtu"},
      {"probe ok", [](StartParams& p) { p.probe = ProbeSpec{"probe.example", 80, "/"}; }, ""},
      {"probe port 0", [](StartParams& p) { p.probe = ProbeSpec{"h", 0, "/"}; }, "bad probe target"},
      {"probe host empty", [](StartParams& p) { p.probe = ProbeSpec{"", 80, "/"}; }, "bad probe target"},
      {"probe host bracketed", [](StartParams& p) { p.probe = ProbeSpec{"[::1]", 80, "/"}; }, "bad probe target"},
      {"probe path 256", [](StartParams& p) { p.probe = ProbeSpec{"h", 80, "/" + std::string(255, 'a')}; }, ""},
      {"probe path 257", [](StartParams& p) { p.probe = ProbeSpec{"h", 80, "/" + std::string(256, 'a')}; },
       "bad probe path"},
      {"probe path empty", [](StartParams& p) { p.probe = ProbeSpec{"h", 80, ""}; }, "bad probe path"},
      {"probe path space", [](StartParams& p) { p.probe = ProbeSpec{"h", 80, "/a b"}; }, "bad probe path"},
      {"probe path relative", [](StartParams& p) { p.probe = ProbeSpec{"h", 80, "a/"}; }, "bad probe path"},
      {"probe path non-ascii", [](StartParams& p) { p.probe = ProbeSpec{"h", 80, "/\xC3\xA9"}; }, "bad probe path"},
      {"probe path ~ %", [](StartParams& p) { p.probe = ProbeSpec{"h", 80, "/~a%20"}; }, ""},
      {"probe path DEL", [](StartParams& p) { p.probe = ProbeSpec{"h", 80, "/\x7F"}; }, "bad probe path"},
      // The first failing check wins.
      {"server and mtu", [](StartParams& p) { p.server = ""; p.mtu = 1; }, "bad server"},
      {"uuid and probe", [](StartParams& p) { p.uuid = ""; p.probe = ProbeSpec{}; }, "bad uuid"},
      {"probe target and path", [](StartParams& p) { p.probe = ProbeSpec{"", 0, ""}; }, "bad probe target"},
      {"short id and mtu", [](StartParams& p) { p.short_id = "z"; p.mtu = 1; }, "bad short id"},
      // Not checked here.
      {"unchecked", [](StartParams& p) { p.fingerprint = "\x01"; p.flow = ""; p.dns = {"x"}; }, ""},
  };
  for (const auto& c : cases) {
    auto p = sample_params();
    c.change(p);
    auto r = p.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().report();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().report(), c.error) << c.what;
      EXPECT_EQ(r.error().kind(), tw_protocol::make_error_code(tw_protocol::errc::invalid_start_params));
    }
  }
}

TEST(StartParamsValidate, SecretsStayOut) {
  // Distinctive secret values: neither a validation error nor the debug form shows them.
  StartParams p = sample_params();
  p.uuid = "SECRET-uuid-0000000000000000000000000";
  p.public_key = "SECRET key";
  p.short_id = "SECRETshortid";
  auto r = p.validate();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().report(), "bad uuid");
  const std::string debug = fmt::format("{}", p);
  EXPECT_EQ(debug.find("SECRET"), std::string::npos) << debug;
  EXPECT_NE(debug.find("node.example"), std::string::npos);
  EXPECT_NE(debug.find("uuid: <redacted>"), std::string::npos);
  p.probe = ProbeSpec{"h", 1, "/"};
  EXPECT_NE(fmt::format("{}", p).find(R"(probe: Some(ProbeSpec { host: "h", port: 1, path: "/" }))"),
            std::string::npos);
  // Inside a command too.
  const std::string command = fmt::format("{}", tw_protocol::HelperCommand(p));
  EXPECT_EQ(command.find("SECRET"), std::string::npos) << command;
  EXPECT_TRUE(command.starts_with(R"(StartParams { server: "node.example", port: 443, uuid: <redacted>, )")) << command;
  for (auto mutate : std::vector<std::function<void(StartParams&)>>{
           [](StartParams& q) { q.uuid = std::string(36, '0'); q.public_key = "SECRET key"; },
           [](StartParams& q) { q.uuid = std::string(36, '0'); q.short_id = "SECRETshortid"; }}) {
    StartParams q = sample_params();
    mutate(q);
    auto e = q.validate();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().report().find("SECRET"), std::string::npos);
  }
}

}  // namespace
