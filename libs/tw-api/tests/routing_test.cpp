#include <gtest/gtest.h>

#include "read_cases.h"
#include "tw_api/records/routing.h"

namespace {

using tw_api::AppUpdate;
using tw_api::RoutingRule;
using tw_api::RoutingRuleSet;
using tw_api::RoutingRulesResponse;
using tw_api::testing::expect_reads;
using tw_api::testing::read_ok;

TEST(RoutingRecords, RuleListEdgeCases) {
  EXPECT_EQ(read_ok<RoutingRule>(R"({"type":"","value":""})"), RoutingRule{});
  EXPECT_EQ(read_ok<RoutingRule>(R"(["domain_suffix","example.ru"])"),
            (RoutingRule{.type = "domain_suffix", .value = "example.ru"}));
  RoutingRuleSet only = read_ok<RoutingRuleSet>(R"({"slug":"ru"})");
  EXPECT_TRUE(only.rules.empty());
  EXPECT_EQ(only.updated_at, std::nullopt);
  EXPECT_EQ(read_ok<RoutingRuleSet>(R"({"slug":"ru","updated_at":null})"), only);
  EXPECT_TRUE(read_ok<RoutingRulesResponse>("{}").lists.empty());
  EXPECT_TRUE(read_ok<RoutingRulesResponse>(R"({"lists":[]})").lists.empty());

  expect_reads<RoutingRulesResponse>({
      {R"({"lists":[{"slug":"ru","rules":[{"type":"ip_cidr"}]}]})", "missing field `value` at line 1 column 50"},
      {R"({"lists":[{"slug":"de","rules":[{"type":null,"value":"x"}]}]})",
       "invalid type: null, expected a string at line 1 column 44"},
      {R"({"lists":[{"slug":"ru"},{"slug":"de","rules":[["ip_cidr"]]}]})",
       "invalid length 1, expected struct RoutingRule with 2 elements at line 1 column 57"},
      {R"({"lists":[{"rules":[]}]})", "missing field `slug` at line 1 column 22"},
      {R"({"lists":[[]]})", "invalid length 0, expected struct RoutingRuleSet with 3 elements at line 1 column 12"},
      {R"({"lists":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"lists":[{"slug":"ru","rules":null}]})", "invalid type: null, expected a sequence at line 1 column 35"},
      {R"({"lists":[{"slug":"ru","updated_at":5}]})", "invalid type: integer `5`, expected a string at line 1 column 37"},
  });
  expect_reads<RoutingRule>({
      {"[]", "invalid length 0, expected struct RoutingRule with 2 elements at line 1 column 2"},
      {R"(["domain_suffix"])", "invalid length 1, expected struct RoutingRule with 2 elements at line 1 column 17"},
      {R"(["a","b","c"])", "trailing characters at line 1 column 10"},
  });
}

TEST(RoutingRecords, UpdateNoticeEdgeCases) {
  EXPECT_EQ(read_ok<AppUpdate>("{}"), AppUpdate{});
  EXPECT_EQ(read_ok<AppUpdate>(R"({"version_code":-1})").version_code, -1);
  EXPECT_EQ(read_ok<AppUpdate>(R"({"version_code":null,"release_notes":null})"), AppUpdate{});
  AppUpdate full = read_ok<AppUpdate>(R"([true,421,"0.4.21","notes","https://x.example/d",true])");
  EXPECT_TRUE(full.update_available);
  EXPECT_EQ(full.version_name, "0.4.21");
  EXPECT_TRUE(full.is_mandatory);
  expect_reads<AppUpdate>({
      {R"({"version_code":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 19"},
      {R"({"version_code":"421"})", "invalid type: string \"421\", expected i64 at line 1 column 21"},
      {R"({"version_code":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 35"},
      {R"({"is_mandatory":null})", "invalid type: null, expected a boolean at line 1 column 20"},
      {R"({"update_available":null})", "invalid type: null, expected a boolean at line 1 column 24"},
      {R"([false,null,null,null,null,false,1])", "trailing characters at line 1 column 34"},
  });
}

TEST(RoutingRecords, RulesWrittenCompactAndReadBack) {
  EXPECT_EQ(RoutingRule::serialize({.type = "domain_suffix", .value = "example.ru"}),
            R"({"type":"domain_suffix","value":"example.ru"})");
  EXPECT_EQ(RoutingRule::serialize({}), R"({"type":"","value":""})");
  std::vector<RoutingRule> rules = {{.type = "ip_cidr", .value = "10.0.0.0/8"},
                                    {.type = tw_api::testing::tricky_text(), .value = "Пример.рф"},
                                    {}};
  std::string text = tw::json::to_json(rules);
  EXPECT_EQ(text.substr(0, 40), R"([{"type":"ip_cidr","value":"10.0.0.0/8"})");
  auto back = RoutingRule::read_seq(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, rules);
  EXPECT_EQ(tw::json::to_json(std::vector<RoutingRule>{}), "[]");
}

struct CidrCase {
  std::string value;
  std::optional<std::string> entry;
};

TEST(RoutingSpecFromRules, IpCidrValues) {
  std::vector<CidrCase> cases = {
      {" 255.255.255.255\t", "255.255.255.255/32"},
      // White space beyond ASCII: no-break and ideographic spaces.
      {"\u00A0 10.0.0.0/8\u3000", "10.0.0.0/8"},
      {"\u3000::1\u00A0", "::1/128"},
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"192.168.1.0/32", "192.168.1.0/32"},
      // A bare IPv6 address is one host: /128, never /32.
      {"2001:db8::1", "2001:db8::1/128"},
      {" ::1 ", "::1/128"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1/128"},
      {"2001:db8::/32", "2001:db8::/32"},
      {"2001:db8::/128", "2001:db8::/128"},
      // Neither an address nor a CIDR: skipped.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"example.com", std::nullopt},
      {"10.0.0", std::nullopt},
      {"10.0.0.256", std::nullopt},
      {"10.0.0.0/33", std::nullopt},
      {"2001:db8::/129", std::nullopt},
      {"10.0.0.0/", std::nullopt},
      {"10.0.0.0/8x", std::nullopt},
      {"10.0.0.0/-1", std::nullopt},
      {"/8", std::nullopt},
      {"10.0.0.0/8/8", std::nullopt},
      {"2001:db8::1%eth0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tw_api::cidr_of_rule_value(c.value), c.entry) << "[" << c.value << "]";
}

TEST(RoutingSpecFromRules, HomeCountryListFillsSuffixesAndCidrsInOrder) {
  std::vector<RoutingRule> rules = {
      {.type = "domain_suffix", .value = "Yandex.RU"},
      {.type = "ip_cidr", .value = " 5.255.255.0/24 "},
      {.type = "DOMAIN_SUFFIX", .value = "skipped.ru"},
      {.type = "", .value = ""},
      {.type = "ip_cidr", .value = "2a02:6b8::2:242"},
      {.type = "ip_cidr", .value = "not-an-address"},
      {.type = "domain_suffix", .value = " Mail.Ru"},
      {.type = "geoip", .value = "RU"},
  };
  tw_protocol::RoutingSpec routing;
  routing.direct_suffixes = {"first.example"};
  tw_api::append_rule_list(routing, "ru", "RU", rules);
  EXPECT_EQ(routing.direct_suffixes, (std::vector<std::string>{"first.example", "yandex.ru", " mail.ru"}));
  EXPECT_EQ(routing.direct_cidrs, (std::vector<std::string>{"5.255.255.0/24", "2a02:6b8::2:242/128"}));
  EXPECT_TRUE(routing.direct_exact.empty());
  EXPECT_TRUE(routing.direct_geoip.empty());
  EXPECT_TRUE(routing.always_direct.empty());

  tw_protocol::RoutingSpec other;
  tw_api::append_rule_list(other, "de", "RU", rules);
  EXPECT_EQ(other, tw_protocol::RoutingSpec{});
}

}  // namespace
