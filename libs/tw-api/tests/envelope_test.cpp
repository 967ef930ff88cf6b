#include <gtest/gtest.h>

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

}  // namespace
