#include "i18n/table.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using tarnwell::i18n::Lang;
using tarnwell::i18n::parse_table;
using tarnwell::i18n::plural_category;

TEST(ParseTableTest, ReadsStringsAndPlurals) {
  auto table = parse_table(R"(
# header
[strings]
hello = "Hello"
quoted = "a \"b\" {0}"

[plurals.days]
one = "{0} day"
other = "{0} days"
)");
  ASSERT_TRUE(table) << table.error().report();
  EXPECT_EQ(table->strings.size(), 2u);
  EXPECT_EQ(table->strings.at("quoted"), "a \"b\" {0}");
  EXPECT_EQ(table->plurals.at("days").at("other"), "{0} days");
  // Lookups by std::string_view, byte for byte and case-sensitive.
  EXPECT_NE(table->strings.find(std::string_view("hello")), table->strings.end());
  EXPECT_EQ(table->strings.find(std::string_view("Hello")), table->strings.end());
}

TEST(ParseTableTest, MissingSectionsReadAsEmpty) {
  auto only_plurals = parse_table("[plurals.x]\nother = \"x\"\n");
  ASSERT_TRUE(only_plurals);
  EXPECT_TRUE(only_plurals->strings.empty());
  auto empty = parse_table("# nothing\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->strings.empty());
  EXPECT_TRUE(empty->plurals.empty());
}

TEST(ParseTableTest, RejectsMalformedTables) {
  const char* bad[] = {
      "[strings]\nkey = \"unterminated\n",
      "[strings]\nkey = 5\n",
      "strings = \"not a table\"\n",
      "[plurals]\nkey = \"not a table\"\n",
      "[plurals.key]\none = 1\n",
      "[strings]\nkey = \"a\"\nkey = \"b\"\n",
  };
  for (const char* text : bad) {
    auto table = parse_table(text);
    EXPECT_FALSE(table) << text;
    if (!table) {
      EXPECT_FALSE(table.error().report().empty());
    }
  }
}

TEST(PluralCategoryTest, RussianRules) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {0, "many"},  {1, "one"},    {2, "few"},   {4, "few"},    {5, "many"},  {11, "many"},
      {12, "many"}, {14, "many"},  {21, "one"},  {22, "few"},   {25, "many"}, {101, "one"},
      {111, "many"}, {112, "many"}, {122, "few"}, {1001, "one"}, {-1, "one"},  {-22, "few"},
      {std::numeric_limits<std::int64_t>::min(), "many"},  // ...808
      {std::numeric_limits<std::int64_t>::max(), "many"},  // ...807
  };
  for (const auto& [n, category] : cases) EXPECT_EQ(plural_category(Lang::Ru, n), category) << n;
}

TEST(PluralCategoryTest, EnglishRules) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {-1, "one"}, {1, "one"}, {0, "other"}, {2, "other"}, {-2, "other"}, {11, "other"},
      {21, "other"}, {std::numeric_limits<std::int64_t>::min(), "other"}};
  for (const auto& [n, category] : cases) EXPECT_EQ(plural_category(Lang::En, n), category) << n;
}

}  // namespace
