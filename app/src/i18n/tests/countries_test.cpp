#include "i18n/countries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "cldr_countries.h"

namespace {

using tarnwell::i18n::country_name;
using tarnwell::i18n::country_region;
using tarnwell::i18n::Lang;

TEST(CountryTableTest, HoldsEveryCodeByRegion) {
  const auto& table = tarnwell::i18n::countries();
  EXPECT_EQ(table.size(), 248u);
  EXPECT_FALSE(table.contains("SJ"));
  std::map<std::string, std::size_t> counts;
  for (const auto& [code, info] : table) ++counts[info.region];
  const std::map<std::string, std::size_t> expected = {{"americas", 54}, {"europe", 50},
                                                       {"asia", 36},     {"middle_east", 16},
                                                       {"africa", 58},   {"oceania", 34}};
  EXPECT_EQ(counts, expected);
}

TEST(CountryTableTest, TellingRows) {
  struct Row {
    const char* code;
    const char* en;
    const char* ru;
    const char* region;
  };
  const Row rows[] = {
      {"AE", "United Arab Emirates", "ОАЭ", "middle_east"},
      {"US", "United States", "США", "americas"},
      {"GB", "United Kingdom", "Великобритания", "europe"},
      {"RU", "Russia", "Россия", "europe"},
      {"KP", "North Korea", "КНДР", "asia"},
      {"KR", "South Korea", "Республика Корея", "asia"},
      {"CD", "Congo - Kinshasa", "Конго - Киншаса", "africa"},
      {"CG", "Congo - Brazzaville", "Конго - Браззавиль", "africa"},
      {"MM", "Myanmar (Burma)", "Мьянма (Бирма)", "asia"},
      {"KN", "St. Kitts & Nevis", "Сент-Китс и Невис", "americas"},
      {"UM", "U.S. Outlying Islands", "Внешние малые о-ва (США)", "oceania"},
      {"CI", "Côte d’Ivoire", "Кот-д’Ивуар", "africa"},
      {"CZ", "Czechia", "Чехия", "europe"},
      {"TR", "Turkey", "Турция", "middle_east"},
      {"DE", "Germany", "Германия", "europe"},
      {"CL", "Chile", "Чили", "oceania"},
      {"EC", "Ecuador", "Эквадор", "oceania"},
      {"CY", "Cyprus", "Кипр", "middle_east"},
      {"EG", "Egypt", "Египет", "africa"},
      {"AQ", "Antarctica", "Антарктида", "oceania"},
      {"LV", "Latvia", "Латвия", "europe"},
      {"TW", "Taiwan", "Тайвань", "asia"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(country_name(row.code, Lang::En), row.en);
    EXPECT_EQ(country_name(row.code, Lang::Ru), row.ru);
    EXPECT_EQ(country_region(row.code), row.region) << row.code;
  }
  std::size_t longest_en = 0;
  std::size_t longest_ru = 0;
  auto chars = [](const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  for (const auto& [code, info] : tarnwell::i18n::countries()) {
    longest_en = std::max(longest_en, chars(info.en));
    longest_ru = std::max(longest_ru, chars(info.ru));
  }
  EXPECT_EQ(longest_en, 38u);
  EXPECT_EQ(longest_ru, 40u);
}

TEST(CountryTableTest, LookupsUpperCaseTheCode) {
  EXPECT_EQ(country_name("de", Lang::Ru), "Германия");
  EXPECT_EQ(country_name("DE", Lang::En), "Germany");
  EXPECT_EQ(country_name("dE", Lang::En), "Germany");
  EXPECT_EQ(country_name("xx", Lang::En), "XX");
  EXPECT_EQ(country_name("xx", Lang::Ru), "XX");
  EXPECT_EQ(country_name("", Lang::Ru), "");
  EXPECT_EQ(country_name("uk", Lang::En), "UK");  // the United Kingdom is GB
  EXPECT_EQ(country_name("d\xc3\xa9", Lang::En), "D\xc3\xa9");  // other bytes unchanged
  EXPECT_EQ(country_region("ru"), "europe");
  EXPECT_EQ(country_region("cl"), "oceania");
  EXPECT_EQ(country_region("xk"), "other");
  EXPECT_EQ(country_region(""), "other");
}

TEST(CountryTableTest, FileIsSortedInTheOneLineForm) {
  const std::string text(tarnwell::i18n::embedded_countries_toml());
  std::istringstream in(text);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_TRUE(line.starts_with("# ") && line.find("CLDR") != std::string::npos &&
              line.find("code = { en, ru, region }") != std::string::npos)
      << line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "# Regions: americas, europe, asia, middle_east, africa, oceania.");
  static const std::regex row(
      R"re(^([A-Z]{2}) = \{ en = "[^"\\]+", ru = "[^"\\]+", region = "(americas|europe|asia|middle_east|africa|oceania)" \}$)re");
  std::string previous;
  std::size_t rows = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, row)) << line;
    EXPECT_LT(previous, m[1].str());
    previous = m[1].str();
    ++rows;
  }
  EXPECT_EQ(rows, 248u);
  EXPECT_TRUE(text.ends_with("\n"));
}

TEST(CountryTableTest, ParseRejectsIncompleteRows) {
  EXPECT_TRUE(tarnwell::i18n::parse_countries(
      "DE = { en = \"Germany\", ru = \"Германия\", region = \"europe\" }\n"));
  const char* bad[] = {
      "DE = { en = \"Germany\", ru = \"Германия\" }\n",
      "DE = { en = \"Germany\", ru = 1, region = \"europe\" }\n",
      "DE = \"Germany\"\n",
      "DE = {\n",
  };
  for (const char* text : bad) EXPECT_FALSE(tarnwell::i18n::parse_countries(text)) << text;
}

TEST(CountryGeneratorTest, ReproducesTheCommittedTableFromCldr) {
  auto generated = tarnwell::countries::generate_countries_toml(TW_CLDR_COMMON);
  ASSERT_TRUE(generated) << generated.error().report();
  std::ifstream in(TW_COUNTRIES_TOML, std::ios::binary);
  std::stringstream committed;
  committed << in.rdbuf();
  // Also what the executable embeds.
  EXPECT_EQ(committed.str(), tarnwell::i18n::embedded_countries_toml());
  EXPECT_EQ(*generated, committed.str())
      << "regenerate with: cmake --build <build> --target tarnwell-countries-update";
}

TEST(CountryGeneratorTest, MissingDataFailsWithThePath) {
  auto generated = tarnwell::countries::generate_countries_toml("/nonexistent/cldr");
  ASSERT_FALSE(generated);
  // The file's path as the system writes it (Windows joins with a backslash).
  const std::string path = (std::filesystem::path("/nonexistent/cldr") / "main" / "en.xml").string();
  EXPECT_NE(generated.error().report().find(path), std::string::npos) << generated.error().report();
}

}  // namespace
