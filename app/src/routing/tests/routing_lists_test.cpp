// The routing lists built from the settings and the cached home-country list.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "routing/routing_lists.h"

namespace tarnwell::routing {
namespace {

using Strings = std::vector<std::string>;
using tw_api::RoutingRule;

// Builds a rule with only the two fields that the code under test reads.
RoutingRule rule(std::string type, std::string value) {
  RoutingRule r;
  r.type = std::move(type);
  r.value = std::move(value);
  return r;
}

// The expected fixed entries come from the constant itself, so the tests follow changes to it.
Strings always_direct() { return Strings(ALWAYS_DIRECT.begin(), ALWAYS_DIRECT.end()); }

// One row of the table: the first fields are the input, those from `suffixes` on are the expected
// result. A list that a case leaves unset is expected to be empty.
struct SpecCase {
  std::string name;
  store::Config config;
  std::optional<std::string> slug;
  std::vector<RoutingRule> rules;
  Strings languages;
  Strings suffixes;
  Strings cidrs;
  Strings geoip;
  bool quic_guard = false;
};

// Settings with the bypass switched on, since without it the home country would have no effect on
// the lists.
store::Config split(std::optional<std::string> home) {
  store::Config c;
  c.bypass_enabled = true;
  c.home_country = std::move(home);
  return c;
}

TEST(RoutingSpecTest, Table) {
  // Mixes an upper-case suffix, an address with spaces, a rule type that is to be skipped, a bare
  // IPv6 address and a finished block, so one list covers each path a rule can take.
  const std::vector<RoutingRule> ru_list = {rule("domain_suffix", "Yandex.RU"), rule("ip_cidr", " 5.8.0.1 "),
                                            rule("domain_keyword", "vk"), rule("ip_cidr", "2001:db8::1"),
                                            rule("ip_cidr", "77.88.0.0/18")};
  std::vector<SpecCase> cases;
  {
    SpecCase c{.name = "bypass off ignores list and custom entries"};
    c.config = split("RU");
    // Turns off what `split` turned on. The list matches the home country and custom entries
    // exist, so their absence from the result can only come from this switch.
    c.config.bypass_enabled = false;
    c.config.adblock = true;
    c.config.custom_domains = {"example.com"};
    c.config.custom_cidrs = {"1.2.3.4"};
    c.slug = "ru";
    c.rules = ru_list;
    cases.push_back(c);
  }
  {
    SpecCase c{.name = "gb is home: uk first"};
    c.config = split("gb");
    // Only the suffix becomes "uk"; the geoip entry stays "GB".
    c.suffixes = {"uk"};
    c.geoip = {"GB"};
    cases.push_back(c);
  }
  {
    SpecCase c{.name = "RU gets su and xn--p1ai, then its list in order"};
    c.config = split("RU");
    c.slug = "ru";
    c.rules = ru_list;
    // The country's own suffixes come before those of the list, and "Yandex.RU" arrives in lower
    // case. The `domain_keyword` rule leaves no trace.
    c.suffixes = {"ru", "su", "xn--p1ai", "yandex.ru"};
    c.cidrs = {"5.8.0.1/32", "2001:db8::1/128", "77.88.0.0/18"};
    c.geoip = {"RU"};
    cases.push_back(c);
  }
  {
    SpecCase c{.name = "a list of another country contributes nothing"};
    c.config = split("DE");
    // The same rules as above, but their slug does not match "DE".
    c.slug = "ru";
    c.rules = ru_list;
    c.suffixes = {"de"};
    c.geoip = {"DE"};
    cases.push_back(c);
  }
  {
    SpecCase c{.name = "home setting of 3 bytes: the locale decides"};
    c.config = split("DEU");
    // "Latn" is skipped for its four letters and "RS" is taken. The second language is never
    // looked at.
    c.languages = {"sr-Latn-RS", "en-US"};
    c.suffixes = {"rs"};
    c.geoip = {"RS"};
    cases.push_back(c);
  }
  {
    SpecCase c{.name = "no usable setting nor locale region: RU"};
    c.config = split(std::nullopt);
    // "419" is a region made of digits, not two letters, so the last fallback applies.
    c.languages = {"es-419"};
    c.suffixes = {"ru", "su", "xn--p1ai"};
    c.geoip = {"RU"};
    cases.push_back(c);
  }
  {
    SpecCase c{.name = "wildcard custom domain is lower-cased and switches quic_guard on"};
    c.config = split("DE");
    // Spaces and "*." go and the case is lowered, which leaves "example.com".
    c.config.custom_domains = {"  *.Example.com "};
    c.suffixes = {"de", "example.com"};
    c.geoip = {"DE"};
    c.quic_guard = true;
    cases.push_back(c);
  }
  {
    SpecCase c{.name = "\"*.\" alone: an empty suffix, no quic_guard"};
    c.config = split("DE");
    c.config.custom_domains = {"*."};
    c.suffixes = {"de", ""};
    c.geoip = {"DE"};
    cases.push_back(c);
  }
  {
    SpecCase c{.name = "duplicates keep the first position"};
    c.config = split("RU");
    c.slug = "RU";
    c.rules = {rule("ip_cidr", "10.1.0.0/16"), rule("domain_suffix", "ru"), rule("ip_cidr", "5.5.5.5")};
    // After lower-casing, both spellings of "yandex.ru" are equal and one stays; "su" is already
    // there from the home country.
    c.config.custom_domains = {"Yandex.ru", "yandex.ru", "su"};
    c.config.custom_cidrs = {"9.9.9.9", "10.1.0.0/16", " 5.5.5.5"};
    c.suffixes = {"ru", "su", "xn--p1ai", "yandex.ru"};
    c.cidrs = {"10.1.0.0/16", "5.5.5.5/32", "9.9.9.9/32"};
    c.geoip = {"RU"};
    c.quic_guard = true;
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto spec = routing_lists(c.config, c.slug, c.rules, c.languages);
    EXPECT_EQ(spec.direct_suffixes, c.suffixes);
    EXPECT_EQ(spec.direct_cidrs, c.cidrs);
    EXPECT_EQ(spec.direct_geoip, c.geoip);
    // This and the next check have the same expected value in every case, also with the bypass
    // off.
    EXPECT_EQ(spec.direct_exact, Strings{std::string(STATS_HOST)});
    EXPECT_EQ(spec.always_direct, always_direct());
    EXPECT_EQ(spec.adblock, c.config.adblock);
    EXPECT_EQ(spec.quic_guard, c.quic_guard);
  }
}

TEST(RoutingSpecTest, CidrOfEntry) {
  // Covers the three outcomes: a bare address gets a length, a text with "/" is kept and blanks
  // give an empty text. "example.com" gets "/32" because only IPv6 is recognised. The bytes C2 A0
  // are a no-break space in UTF-8, which is trimmed as well; that literal is split because a hex
  // escape would otherwise swallow the digits after it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  10.0.0.1 ", "10.0.0.1/32"},   {"10.0.0.0/8", "10.0.0.0/8"},
      {"", ""},                         {" \t ", ""},
      {"2001:db8::1", "2001:db8::1/128"}, {"::1", "::1/128"},
      {"2001:db8::/32", "2001:db8::/32"}, {"example.com", "example.com/32"},
      {"\xC2\xA0" "1.1.1.1", "1.1.1.1/32"},
  };
  for (const auto& [entry, want] : cases) EXPECT_EQ(cidr_of_entry(entry), want) << entry;
}

TEST(RoutingSpecTest, StripWildcardAndDedup) {
  EXPECT_EQ(strip_wildcard(" *.a.com "), "a.com");
  // Just one "*." is removed, not every leading one.
  EXPECT_EQ(strip_wildcard("*.*.a.com"), "*.a.com");
  EXPECT_EQ(strip_wildcard("*."), "");
  EXPECT_EQ(strip_wildcard("*a.com"), "*a.com");
  // "B" stays beside "b" because the comparison is exact; the later "b" and "a" go.
  Strings list = {"b", "a", "b", "B", "a", "c"};
  dedup_keep_first(list);
  EXPECT_EQ(list, (Strings{"b", "a", "B", "c"}));
}

}  // namespace
}  // namespace tarnwell::routing
