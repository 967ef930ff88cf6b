// The home-country dialog's rows: the search rule, the needle and the group order.
#include <gtest/gtest.h>

#include <algorithm>

#include "i18n/countries.h"
#include "tarnwell/gui/screens/picker_rows.h"

namespace tarnwell::gui {
namespace {

using i18n::Lang;

std::vector<std::string> codes_of(const std::vector<PickerRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.code);
  return out;
}

TEST(PickerRows, NeedleIsTrimmedOfUnicodeSpaceAndLowerCased) {
  struct Case {
    const char* search;
    const char* needle;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"\t\n", ""},
      {"\xC2\xA0\xE3\x80\x80", ""},                          // no-break and ideographic spaces only
      {"  De ", "de"},
      {"\xE2\x80\x83Germany\xC2\xA0", "germany"},            // em space and no-break space around
      {"United States", "united states"},                    // inner space stays
      {"\xD0\x93\xD0\x95\xD0\xA0", "\xD0\xB3\xD0\xB5\xD1\x80"},  // ГЕР → гер
      {"\xC3\x85LAND", "\xC3\xA5land"},                      // ÅLAND → åland
  };
  for (const auto& c : cases) EXPECT_EQ(picker_needle(c.search), c.needle) << c.search;
}

TEST(PickerRows, MatchesDisplayNameEnglishNameOrExactCode) {
  struct Case {
    const char* needle;
    PickerRow row;
    bool match;
  };
  const Case cases[] = {
      {"", {"DE", "Germany"}, true},
      {"germ", {"DE", "Germany"}, true},
      {"many", {"DE", "Germany"}, true},
      {"de", {"DE", "Germany"}, true},     // by code
      {"de", {"NL", "Netherlands"}, false},
      {"de", {"BD", "Bangladesh"}, true},  // "Bangla-de-sh" contains it
      {"d", {"DE", "Germany"}, false},     // a code matches only whole
      {"deu", {"DE", "Germany"}, false},
      // A Russian display name, and the English name searched as well.
      {"\xD0\xB3\xD0\xB5\xD1\x80", {"DE", "\xD0\x93\xD0\xB5\xD1\x80\xD0\xBC\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x8F"}, true},
      {"germany", {"DE", "\xD0\x93\xD0\xB5\xD1\x80\xD0\xBC\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x8F"}, true},
      {"\xD0\xB3\xD0\xB5\xD1\x80", {"DE", "Germany"}, false},
      // A display name with capitals is lower-cased before the comparison.
      {"\xD1\x81\xD1\x88\xD0\xB0", {"US", "\xD0\xA1\xD0\xA8\xD0\x90"}, true},  // сша in США
      {"\xC3\xA5land", {"AX", "\xC3\x85land Islands"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(picker_row_matches(c.needle, c.row), c.match) << c.needle << " / " << c.row.name;
}

TEST(PickerRows, CollectsEveryCountryOfTheTableForAnEmptyOrBlankSearch) {
  const auto& table = i18n::countries();
  for (const char* search : {"", "  \t "}) {
    const auto rows = collect_picker_rows(table, Lang::Ru, search);
    ASSERT_EQ(rows.size(), table.size()) << '"' << search << '"';
    EXPECT_EQ(rows.front().code, table.begin()->first);
    EXPECT_EQ(rows.front().name, i18n::country_name(table.begin()->first, Lang::Ru));
  }
}

TEST(PickerRows, CollectedRowsCarryTheDisplayName) {
  const auto rows = collect_picker_rows(i18n::countries(), Lang::Ru, "Germany");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (PickerRow{"DE", "\xD0\x93\xD0\xB5\xD1\x80\xD0\xBC\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x8F"}));
}

TEST(PickerRows, UnitedFindsEachUnitedCountryAfterHomeAndLocaleInNameOrder) {
  struct Case {
    const char* home;
    std::optional<std::string> locale;
    Lang lang;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      // No home or locale among them: by name.
      {"RU", std::nullopt, Lang::En, {"AE", "GB", "US"}},
      // Home first, then the locale's country, then the others.
      {"US", std::string("GB"), Lang::En, {"US", "GB", "AE"}},
      {"RU", std::string("US"), Lang::En, {"US", "AE", "GB"}},
      // Russian names (found through the English ones): Великобритания, ОАЭ, США.
      {"RU", std::nullopt, Lang::Ru, {"GB", "AE", "US"}},
  };
  for (const auto& c : cases) {
    auto rows = collect_picker_rows(i18n::countries(), c.lang, "united");
    screens::servers::sort_picker_rows(rows, c.home, c.locale);
    EXPECT_EQ(codes_of(rows), c.codes) << c.home;
  }
}

TEST(PickerRows, GroupOrderComparesHomeThenLocaleThenNameBytes) {
  const PickerRow de{"DE", "Germany"}, fr{"FR", "France"}, ax{"AX", "\xC3\x85land Islands"}, ng{"NG", "Nigeria"},
      ne{"NE", "Niger"};
  struct Case {
    const char* home;
    std::optional<std::string> locale;
    PickerRow a, b;
    bool less;
  };
  const Case cases[] = {
      {"DE", std::nullopt, de, fr, true},        // home before a name that sorts earlier
      {"DE", std::nullopt, fr, de, false},
      {"RU", std::string("DE"), de, fr, true},   // the locale's country next
      {"FR", std::string("DE"), de, fr, false},  // the home beats the locale
      {"RU", std::nullopt, fr, de, true},        // by name
      {"RU", std::nullopt, ax, ng, false},       // non-ASCII after ASCII
      {"RU", std::nullopt, ne, ng, true},        // a prefix first
      {"RU", std::nullopt, de, de, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(screens::servers::picker_order(c.home, c.locale, c.a, c.b), c.less) << c.a.code << " < " << c.b.code;
}

TEST(PickerRows, LocaleEqualToHomeLeavesOneRowInFront) {
  auto rows = collect_picker_rows(i18n::countries(), Lang::En, "");
  screens::servers::sort_picker_rows(rows, "KZ", std::string("KZ"));
  EXPECT_EQ(rows[0].code, "KZ");
  EXPECT_EQ(rows[1].code, "AF");  // Afghanistan: the rest by name
  EXPECT_TRUE(std::is_sorted(rows.begin() + 1, rows.end(), [](const auto& a, const auto& b) { return a.name < b.name; }));
}

}  // namespace
}  // namespace tarnwell::gui
