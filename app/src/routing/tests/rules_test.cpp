// The checks of custom entries, the home country and the try order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "routing/countries.h"
#include "routing/custom_rules.h"

namespace tarnwell::routing {
namespace {

using Strings = std::vector<std::string>;

TEST(CustomRulesTest, DomainTable) {
  // The pairs with false each break a rule: too few labels, a misplaced "*", a hyphen at the edge
  // of a label, an empty label, a forbidden character or the length. Entries with outer spaces
  // show that trimming comes first.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"example.com", true},
      {"*.com", true},
      {"a-b.c", true},
      {"  sub.example.com  ", true},
      {"пример.рф", true},
      {"localhost", false},
      {"*", false},
      {"*.", false},
      {"a.*.b", false},
      {"*example.com", false},
      {"-a.com", false},
      {"a-.com", false},
      {"a..com", false},
      {".a.com", false},
      {"a.com:443", false},
      {"a b.com", false},
      {"a.com/x", false},
      {"", false},
      {"   ", false},
      {std::string(250, 'a') + ".com", false},  // 254 characters
      {std::string(249, 'a') + ".com", true},   // 253
  };
  for (const auto& [entry, ok] : cases) EXPECT_EQ(is_valid_custom_domain(entry), ok) << entry;
  // Length counts characters: 200 two-byte letters plus ".рф" is 203 characters, 406 bytes.
  std::string wide;
  // A limit counted in bytes would refuse this entry, since the letters alone take 400.
  for (int i = 0; i < 200; ++i) wide += "ж";
  EXPECT_TRUE(is_valid_custom_domain(wide + ".рф"));
}

TEST(CustomRulesTest, CidrTable) {
  // Address parts may have leading zeros as long as they have at most three digits, so "010"
  // passes and "0004" fails. The prefix is stricter: "08" and signs are refused, and 32 is the
  // highest value. IPv6 is refused altogether.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"10.0.0.1", true},      {"10.0.0.0/8", true},    {"10.0.0.0/0", true},  {" 10.0.0.0/32 ", true},
      {"010.000.0.1", true},   {"999.0.0.0", false},    {"1.2.3", false},      {"1.2.3.4.5", false},
      {"1.2.3.4/33", false},   {"1.2.3.4/", false},     {"1.2.3.4/08", false}, {"1.2.3.4/+8", false},
      {"1.2.3.4/-1", false},   {"::1", false},          {"2001:db8::/32", false}, {"", false},
      {"1.2.3.0004", false},   {"1..3.4", false},       {"a.b.c.d", false},
  };
  for (const auto& [entry, ok] : cases) EXPECT_EQ(parse_cidr(entry), ok) << entry;
}

TEST(CountriesTest, LocaleCountry) {
  // Covers both separators, a lower-case region that comes out in upper case, a script part to
  // skip and the ways to have no region. "en" before "de-DE" gives none because the search does
  // not move on to the next language.
  const std::vector<std::pair<Strings, std::optional<std::string>>> cases = {
      {{"ru-RU", "en-US"}, "RU"},
      {{"zh-Hans-cn"}, "CN"},
      {{"sr_Latn_RS"}, "RS"},
      {{"es-419"}, std::nullopt},
      {{"en"}, std::nullopt},
      {{}, std::nullopt},
      {{"en", "de-DE"}, std::nullopt},  // only the first entry counts
  };
  for (const auto& [languages, want] : cases) {
    EXPECT_EQ(locale_country(languages), want) << (languages.empty() ? "" : languages.front());
  }
}

TEST(CountriesTest, HomeCountry) {
  store::Config c;
  // The setting wins over the language, which would give "FR" here.
  c.home_country = "de";
  EXPECT_EQ(home_country(c, {"fr-FR"}), "DE");
  c.home_country = "x1";  // two bytes are not otherwise checked
  EXPECT_EQ(home_country(c, {"fr-FR"}), "X1");
  // Three bytes are not usable, so now the language decides.
  c.home_country = "DEU";
  EXPECT_EQ(home_country(c, {"fr-FR"}), "FR");
  c.home_country.reset();
  // With no setting and no region in "fr", the fixed fallback is all that is left.
  EXPECT_EQ(home_country(c, {"fr"}), "RU");
}

TEST(CountriesTest, TryOrder) {
  const Strings others = {"DE", "fr", "", "nl", "us", "pl"};
  // "de" becomes "DE" and the later "DE" is dropped as a repeat. "FR", "NL" and "US" fill the four
  // places, so "pl" no longer fits.
  EXPECT_EQ(country_try_order("de", std::nullopt, others), (Strings{"DE", "FR", "NL", "US"}));
  // An empty first choice takes no place, so the second one moves to the front and its repeat in
  // the others is dropped.
  EXPECT_EQ(country_try_order("", std::string("nl"), Strings{"NL", "se"}), (Strings{"NL", "SE"}));
  EXPECT_EQ(country_try_order("", std::nullopt, Strings{}), Strings{});
}

}  // namespace
}  // namespace tarnwell::routing
