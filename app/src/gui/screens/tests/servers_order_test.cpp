// The server list's data: region filter and chips, the name and latency orders, the
// latency look of a row, the grid's columns and the vote page's address.
#include <gtest/gtest.h>

#include <algorithm>

#include "i18n/countries.h"
#include "platform/url_opener.h"
#include "tarnwell/gui/screens/account_browser.h"
#include "tarnwell/gui/screens/servers_order.h"
#include "tarnwell/gui/screens/servers_screen.h"

namespace tarnwell::gui::screens::servers {
namespace {

using i18n::Lang;

// Builds countries that differ in their code alone, so the orders and filters below can depend
// only on the code and what is looked up by it. codes_of turns a result back into codes, which
// keeps the expected lists short.
std::vector<tw_api::Country> list_of(std::initializer_list<const char*> codes) {
  std::vector<tw_api::Country> out;
  for (const char* c : codes) out.push_back(tw_api::Country{.country = c, .is_premium = false, .server_count = 1});
  return out;
}

std::vector<std::string> codes_of(const std::vector<tw_api::Country>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.country);
  return out;
}

// The rows sit on both sides of each limit: 79 and 80, 149 and 150, 249 and 250. The last number
// of the look falls from 4 to 1 as latency grows and is 0 without a measurement, which keeps "no
// value" apart from a measured 0 ms. The largest 32-bit value must print in full, not as a
// negative number.
TEST(ServersOrder, LatencyLookAtEachBoundary) {
  struct Case {
    std::optional<std::uint32_t> ms;
    LatencyLook look;
  };
  const Case cases[] = {
      {std::nullopt, {"\xE2\x80\x94 ms", 14, 0}},
      {0, {"0ms", 20, 4}},
      {42, {"42ms", 20, 4}},
      {79, {"79ms", 20, 4}},
      {80, {"80ms", 23, 3}},
      {149, {"149ms", 23, 3}},
      {150, {"150ms", 14, 2}},
      {249, {"249ms", 14, 2}},
      {250, {"250ms", 14, 1}},
      {4294967295u, {"4294967295ms", 14, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(latency_look(c.ms), c.look) << (c.ms ? *c.ms : -1);
}

TEST(ServersOrder, AnEntryWithoutAValueReadsAsUnmeasured) {
  // NL has an entry without a value and FR has no entry at all; callers must get the same empty
  // result for both.
  const PingMap pings{{"DE", 24}, {"NL", std::nullopt}};
  EXPECT_EQ(measured_latency(pings, "DE"), 24u);
  EXPECT_EQ(measured_latency(pings, "NL"), std::nullopt);
  EXPECT_EQ(measured_latency(pings, "FR"), std::nullopt);
  EXPECT_EQ(latency_look(measured_latency(pings, "NL")).text, "\xE2\x80\x94 ms");
}

// Names are compared as UTF-8 bytes, not by a locale's rules. The first byte of "Å" is 0xC3, above
// every ASCII letter, so AX goes last instead of beside AD. The sort key is the translated name
// and not the code, so the language can change the order.
TEST(ServersOrder, NamesSortBytewiseInTheUiLanguage) {
  auto sorted = [](std::vector<tw_api::Country> list, Lang lang) {
    std::stable_sort(list.begin(), list.end(), [lang](const auto& a, const auto& b) { return by_name(lang, a, b); });
    return codes_of(list);
  };
  // Zambia before Zimbabwe; Åland (a non-ASCII first letter) after every ASCII name.
  EXPECT_EQ(sorted(list_of({"ZW", "AX", "ZM", "AD"}), Lang::En), (std::vector<std::string>{"AD", "ZM", "ZW", "AX"}));
  // Russian names: Австрия, Германия, Нидерланды, США (Cyrillic bytes order).
  EXPECT_EQ(sorted(list_of({"US", "NL", "DE", "AT"}), Lang::Ru), (std::vector<std::string>{"AT", "DE", "NL", "US"}));
  // In English the same codes sort differently: Austria, Germany, Netherlands, United States.
  EXPECT_EQ(sorted(list_of({"US", "DE", "NL", "AT"}), Lang::En), (std::vector<std::string>{"AT", "DE", "NL", "US"}));
  // A prefix comes first: "Niger" before "Nigeria".
  EXPECT_EQ(sorted(list_of({"NG", "NE"}), Lang::En), (std::vector<std::string>{"NE", "NG"}));
}

TEST(ServersOrder, LatencyOrderKeepsUnmeasuredLocationsInTheirOrderAtTheEnd) {
  const PingMap pings{{"DE", 24}, {"FR", 33}, {"NL", std::nullopt}, {"US", 142}};
  auto list = list_of({"NL", "US", "SE", "DE", "JP", "FR"});
  // The sort has to be stable: by_latency treats all unmeasured locations as equal, so only
  // stability keeps them in input order. NL (an empty entry), SE and JP (no entry) therefore stay
  // as given, after DE at 24, FR at 33 and US at 142.
  std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return by_latency(pings, a, b); });
  EXPECT_EQ(codes_of(list), (std::vector<std::string>{"DE", "FR", "US", "NL", "SE", "JP"}));
}

// The input is in no order, so the function must sort as well as filter. Language matters inside a
// region: France precedes Germany in English, but Германия precedes Франция in Russian. An unknown
// filter such as "nowhere" gives an empty list and does not fall back to all.
TEST(ServersOrder, RegionFilterKeepsTheRegionSortedByName) {
  const auto countries = list_of({"US", "JP", "DE", "CH", "BR", "FR", "HK", "AE"});
  struct Case {
    const char* filter;
    Lang lang;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"all", Lang::En, {"BR", "FR", "DE", "HK", "JP", "CH", "AE", "US"}},
      {"europe", Lang::En, {"FR", "DE", "CH"}},
      {"europe", Lang::Ru, {"DE", "FR", "CH"}},  // Германия, Франция, Швейцария
      {"americas", Lang::En, {"BR", "US"}},
      {"middle_east", Lang::En, {"AE"}},
      {"africa", Lang::En, {}},  // a region without countries still filters
      {"nowhere", Lang::En, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(codes_of(group_countries_by_region(countries, c.filter, c.lang)), c.codes) << c.filter;
}

// "all" is there even for an empty list. The order is that of the regions and not of the input: JP
// comes before DE, yet europe precedes asia. Two countries of one region, like AU twice, give a
// single chip.
TEST(ServersOrder, ChipsNameOnlyRegionsPresentInFixedOrder) {
  struct Case {
    std::vector<tw_api::Country> countries;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {{}, {"all"}},
      {list_of({"JP", "DE"}), {"all", "europe", "asia"}},
      {list_of({"AU", "ZA", "AE", "JP", "DE", "US"}), {"all", "americas", "europe", "asia", "middle_east", "africa", "oceania"}},
      {list_of({"AU", "AU", "BR"}), {"all", "americas", "oceania"}},
  };
  for (const auto& c : cases) EXPECT_EQ(region_keys(c.countries), c.keys);
}

// Another column is added only if every card stays at least 300 wide with gaps of 10 between: two
// need 610, so 609 gives one, and three need 920. The cards share the rest, rounded down: (1000 -
// 20) / 3 gives 326. A width under 300, even 0, still gives one column, so the count is never
// zero.
TEST(ServersOrder, GridColumnsForTheAvailableWidth) {
  struct Case {
    float width;
    GridColumns cols;
  };
  const Case cases[] = {
      {900, {2, 445}}, {300, {1, 300}}, {299, {1, 299}}, {610, {2, 300}},
      {609, {1, 609}}, {920, {3, 300}}, {1000, {3, 326}}, {0, {1, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(grid_columns(c.width), c.cols) << c.width;
}

TEST(ServersOrder, VotePageIsHttpsUnderTheSiteInTheUiLanguage) {
  EXPECT_EQ(vote_url("https://example.org", Lang::En), "https://example.org/vote/?lang=en");
  EXPECT_EQ(vote_url("https://example.org", Lang::Ru), "https://example.org/vote/?lang=ru");
  const std::string_view site = screens::account::site_origin();
  // vote_url appends "/vote/" to the origin as it stands, so a slash at its end would be doubled
  // in the address.
  EXPECT_FALSE(site.ends_with("/"));
  // The real origin is checked too, since the example addresses above say nothing about the one
  // the application uses.
  EXPECT_TRUE(platform::is_absolute_https(vote_url(site, Lang::En))) << site;
}

}  // namespace
}  // namespace tarnwell::gui::screens::servers
