#include <gtest/gtest.h>

#include "read_cases.h"
#include "tw_api/records/countries.h"

namespace {

using tw_api::Country;
using tw_api::CountryListResponse;
using tw_api::testing::expect_reads;
using tw_api::testing::read_ok;

TEST(CountryRecords, DefaultsAndShortForms) {
  Country only = read_ok<Country>(R"({"country":"DE"})");
  EXPECT_FALSE(only.is_premium);
  EXPECT_EQ(only.server_count, 0u);
  EXPECT_EQ(read_ok<Country>(R"(["DE"])"), only);
  EXPECT_EQ(read_ok<Country>(R"(["DE",true,3])"), (Country{.country = "DE", .is_premium = true, .server_count = 3}));

  CountryListResponse empty = read_ok<CountryListResponse>("{}");
  EXPECT_TRUE(empty.countries.empty());
  EXPECT_EQ(empty.default_country, std::nullopt);
  EXPECT_EQ(read_ok<CountryListResponse>(R"({"default_country":null})"), empty);
  EXPECT_EQ(read_ok<CountryListResponse>(R"([[],"DE"])").default_country, "DE");
  EXPECT_EQ(read_ok<Country>(R"({"country":"DE","server_count":4294967295})").server_count, 4294967295u);
}

TEST(CountryRecords, EdgeCases) {
  expect_reads<CountryListResponse>({
      {R"({"countries":[{"country":"DE","server_count":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 55"},
      {R"({"countries":[{"country":"DE","server_count":-1}]})", "invalid value: integer `-1`, expected u32 at line 1 column 47"},
      {R"({"countries":[{"country":"DE","server_count":1.5}]})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 48"},
      {R"({"countries":[{"country":"DE","server_count":"1"}]})",
       "invalid type: string \"1\", expected u32 at line 1 column 48"},
      {R"({"countries":[{"country":"DE","is_premium":null}]})", "invalid type: null, expected a boolean at line 1 column 47"},
      {R"({"countries":[{"country":"DE","is_premium":1}]})", "invalid type: integer `1`, expected a boolean at line 1 column 44"},
      {R"({"countries":[{"is_premium":true}]})", "missing field `country` at line 1 column 33"},
      {R"({"countries":[{"country":null}]})", "invalid type: null, expected a string at line 1 column 29"},
      {R"({"countries":null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"countries":{}})", "invalid type: map, expected a sequence at line 1 column 13"},
      {R"({"countries":[[]]})", "invalid length 0, expected struct Country with 3 elements at line 1 column 16"},
      {R"({"countries":[{"country":"DE","country":"FR"}]})", "duplicate field `country` at line 1 column 39"},
      {R"({"countries":[{"country":"DE","flag":{"x":[1,2]}}]})", ""},
      {R"([[],null,1])", "trailing characters at line 1 column 10"},
  });
}

TEST(CountryRecords, WrittenForm) {
  EXPECT_EQ(Country::serialize({.country = "SE", .is_premium = false, .server_count = 1}),
            R"({"country":"SE","is_premium":false,"server_count":1})");
  EXPECT_EQ(CountryListResponse::serialize({}), R"({"countries":[],"default_country":null})");
  CountryListResponse list{.countries = {{.country = "HK", .is_premium = true, .server_count = 4294967295u},
                                         {.country = ""}},
                           .default_country = "DE"};
  std::string text = CountryListResponse::serialize(list);
  EXPECT_EQ(text,
            R"({"countries":[{"country":"HK","is_premium":true,"server_count":4294967295},)"
            R"({"country":"","is_premium":false,"server_count":0}],"default_country":"DE"})");
  EXPECT_EQ(read_ok<CountryListResponse>(text), list);

  CountryListResponse odd{.countries = {{.country = tw_api::testing::tricky_text()}},
                          .default_country = tw_api::testing::tricky_text()};
  EXPECT_EQ(read_ok<CountryListResponse>(CountryListResponse::serialize(odd)), odd);
  EXPECT_EQ(read_ok<CountryListResponse>(CountryListResponse::serialize({})), CountryListResponse{});
}

}  // namespace
