#include <gtest/gtest.h>

#include "read_cases.h"
#include "tw_api/records.h"

namespace {

using tw_api::Country;
using tw_api::CountryListResponse;
using tw_api::Envelope;
using tw_api::JsonValue;

TEST(ApiEnvelope, CarriesTheTypedPayload) {
  auto r = Envelope<CountryListResponse>::from_json(
      R"({"ok":true,"data":{"countries":[{"country":"DE"}],"default_country":"DE"},"error":null} )");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->ok);
  ASSERT_TRUE(r->data);
  EXPECT_EQ(r->data->countries, (std::vector<Country>{{.country = "DE"}}));
  EXPECT_EQ(r->error, std::nullopt);

  auto none = Envelope<CountryListResponse>::from_json(R"({"ok":true,"data":null,"error":"busy"})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->data, std::nullopt);
  EXPECT_EQ(none->error, "busy");

  auto positional = Envelope<tw_api::User>::from_json("[true,null]");
  ASSERT_TRUE(positional);
  EXPECT_TRUE(positional->ok);
  EXPECT_FALSE(positional->data);
}

TEST(ApiEnvelope, DataIsReadWhateverOkSays) {
  auto r = Envelope<tw_api::CheckoutResponse>::from_json(R"({"ok":false,"data":{},"error":"no"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "missing field `redirect_url` at line 1 column 21");

  auto any = Envelope<JsonValue>::from_json(R"({"ok":false,"data":{"x":[1,"a"]},"error":"Card declined"})");
  ASSERT_TRUE(any);
  EXPECT_EQ(any->error, "Card declined");
  ASSERT_TRUE(any->data);
  EXPECT_TRUE(any->data->is_object());
}

TEST(ApiEnvelope, ReadOptionalGivesNoValueForNullOnly) {
  auto none = tw_api::UserPlan::read_optional(" null ");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  auto some = tw_api::UserPlan::read_optional("[]");
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, tw_api::UserPlan{});
  auto broken = tw_api::UserPlan::read_optional("nul");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "EOF while parsing a value at line 1 column 3");
}

struct AnyEnvelope : Envelope<JsonValue> {
  static tw::json::Result<Envelope<JsonValue>> deserialize(std::string_view body) {
    return Envelope<JsonValue>::from_json(body);
  }
};

TEST(ApiEnvelope, EdgeCasesOfTheEnvelopeOfAnyValue) {
  auto empty = Envelope<JsonValue>::from_json("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Envelope<JsonValue>{});
  auto cased = Envelope<JsonValue>::from_json(R"({"OK":true,"Data":1})");
  ASSERT_TRUE(cased);
  EXPECT_FALSE(cased->ok);
  auto escaped = Envelope<JsonValue>::from_json(R"({"\u006f\u006b":true,"data":0})");
  ASSERT_TRUE(escaped);
  EXPECT_TRUE(escaped->ok);
  auto both = Envelope<JsonValue>::from_json(R"({"ok":true,"data":{},"error":"unused"})");
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->ok && both->data && both->error == "unused");

  auto nested = [](std::size_t arrays) {
    return R"({"ok":true,"data":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  tw_api::testing::expect_reads<AnyEnvelope>({
      {R"({"ok":true})", ""},
      {R"({"ok":true,"data":null,"error":null})", ""},
      {R"({"ok":null})", "invalid type: null, expected a boolean at line 1 column 10"},
      {R"({"ok":1})", "invalid type: integer `1`, expected a boolean at line 1 column 7"},
      {R"({"ok":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 12"},
      {R"({"error":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"ok":true,"\u006fk":false})", "duplicate field `ok` at line 1 column 20"},
      {nested(126), ""},
      {nested(127), "recursion limit exceeded at line 1 column 145"},
      {"[true,null]", ""},
      {"[true]", "invalid length 1, expected struct Envelope with 3 elements at line 1 column 6"},
      {"[]", "invalid length 1, expected struct Envelope with 3 elements at line 1 column 2"},
      {"[true,null,null,1]", "trailing characters at line 1 column 17"},
      {R"({"data":nul)", "EOF while parsing a value at line 1 column 11"},
      {R"({"data":nulx})", "expected ident at line 1 column 12"},
  });
}

}  // namespace
