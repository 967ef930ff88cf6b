#include <gtest/gtest.h>

#include "read_cases.h"
#include "tw_api/records/billing.h"

namespace {

using tw_api::CheckoutResponse;
using tw_api::PaymentMethod;
using tw_api::Plan;
using tw_api::PlansResponse;
using tw_api::RedeemResponse;
using tw_api::testing::expect_reads;
using tw_api::testing::read_ok;

TEST(BillingRecords, ShortPlanTakesDefaultsWithCurrencyUsd) {
  EXPECT_EQ(Plan::default_currency(), "USD");
  Plan p = read_ok<Plan>(R"({"id":2,"slug":"premium"})");
  EXPECT_EQ(p.name, "");
  EXPECT_EQ(p.price, 0.0);
  EXPECT_EQ(p.currency, "USD");
  EXPECT_EQ(p.duration_days, 0u);
  EXPECT_EQ(p.devices, std::nullopt);
  EXPECT_TRUE(p.features.empty());
  EXPECT_TRUE(p.payment_methods.empty());
  EXPECT_EQ(p.price_per_month, std::nullopt);
  EXPECT_EQ(p.save_pct, std::nullopt);

  Plan four = read_ok<Plan>(R"([5,"Premium 90","premium_90",799])");
  EXPECT_EQ(four.currency, "USD");
  EXPECT_EQ(four.price, 799.0);
  EXPECT_EQ(four.slug, "premium_90");
  EXPECT_EQ(read_ok<Plan>(R"([5,"n","s",1,"RUB"])").currency, "RUB");

  EXPECT_EQ(read_ok<Plan>(R"({"id":1,"slug":"s","price":299})").price,
            read_ok<Plan>(R"({"id":1,"slug":"s","price":299.0})").price);
  EXPECT_EQ(read_ok<Plan>(R"({"id":1,"slug":"s","duration_days":4294967295})").duration_days, 4294967295u);
  Plan negative = read_ok<Plan>(R"({"id":-1,"slug":"s","devices":-2,"save_pct":-3,"price":-1.5})");
  EXPECT_EQ(negative.id, -1);
  EXPECT_EQ(negative.devices, -2);
  EXPECT_EQ(negative.save_pct, -3);
  EXPECT_EQ(read_ok<Plan>(R"({"id":1,"slug":"s","devices":null,"price_per_month":null,"save_pct":null})"),
            read_ok<Plan>(R"({"id":1,"slug":"s"})"));
  EXPECT_EQ(read_ok<Plan>(R"({"id":1,"slug":"s","features":["a",""]})").features,
            (std::vector<std::string>{"a", ""}));
}

TEST(BillingRecords, PlanEdgeCases) {
  const std::string base = R"("id":1,"slug":"s")";
  expect_reads<Plan>({
      {"{" + base + R"(,"currency":null})", "invalid type: null, expected a string at line 1 column 34"},
      {R"([1])", "invalid length 2, expected struct Plan with 11 elements at line 1 column 3"},
      {R"([1,"n"])", "invalid length 2, expected struct Plan with 11 elements at line 1 column 7"},
      {R"([])", "invalid length 0, expected struct Plan with 11 elements at line 1 column 2"},
      {R"({"slug":"s"})", "missing field `id` at line 1 column 12"},
      {R"({"id":1})", "missing field `slug` at line 1 column 8"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {"{" + base + R"(,"price":"299"})", "invalid type: string \"299\", expected f64 at line 1 column 32"},
      {"{" + base + R"(,"duration_days":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 45"},
      {"{" + base + R"(,"duration_days":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 37"},
      {"{" + base + R"(,"duration_days":30.5})", "invalid type: floating point `30.5`, expected u32 at line 1 column 39"},
      {"{" + base + R"(,"id":2})", "duplicate field `id` at line 1 column 23"},
      {R"({"id":1.5,"slug":"s"})", "invalid type: floating point `1.5`, expected i64 at line 1 column 9"},
      {"{" + base + R"(,"devices":2.5})", "invalid type: floating point `2.5`, expected i64 at line 1 column 32"},
      {"{" + base + R"(,"save_pct":1e1})", "invalid type: floating point `10.0`, expected i64 at line 1 column 33"},
      {"{" + base + R"(,"features":["a",null]})", "invalid type: null, expected a string at line 1 column 39"},
      {"{" + base + R"(,"features":null})", "invalid type: null, expected a sequence at line 1 column 34"},
      {"{" + base + R"(,"payment_methods":null})", "invalid type: null, expected a sequence at line 1 column 41"},
      {"{" + base + R"(,"price":1e400})", "number out of range at line 1 column 32"},
  });
}

TEST(BillingRecords, PaymentMethodEdgeCases) {
  PaymentMethod m = read_ok<PaymentMethod>(R"({"id":"web"})");
  EXPECT_EQ(m, (PaymentMethod{.id = "web"}));
  EXPECT_EQ(m.label, "");
  EXPECT_EQ(m.icon, std::nullopt);
  EXPECT_EQ(read_ok<PaymentMethod>(R"(["platega"])"), (PaymentMethod{.id = "platega"}));
  EXPECT_EQ(read_ok<PaymentMethod>(R"({"id":"x","icon":"unheard-of","comment":null,"subtitle":null,"badge":null})").icon,
            "unheard-of");
  expect_reads<PaymentMethod>({
      {R"({"id":"x","label":null})", "invalid type: null, expected a string at line 1 column 22"},
      {R"({"label":"l"})", "missing field `id` at line 1 column 13"},
      {R"([])", "invalid length 0, expected struct PaymentMethod with 6 elements at line 1 column 2"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"(["x","",null,null,null,null,null])", "trailing characters at line 1 column 29"},
  });
  expect_reads<PlansResponse>({
      {R"({"plans":[{"id":1,"slug":"a","payment_methods":[{"id":"trial"},{"label":"x"}]}]})",
       "missing field `id` at line 1 column 76"},
      {R"({"plans":[{"id":1,"slug":"a"},{"id":2}]})", "missing field `slug` at line 1 column 38"},
  });
}

TEST(BillingRecords, PriceListCheckoutAndRedeem) {
  EXPECT_TRUE(read_ok<PlansResponse>("{}").plans.empty());
  EXPECT_TRUE(read_ok<PlansResponse>("[]").plans.empty());
  EXPECT_EQ(read_ok<CheckoutResponse>(R"({"redirect_url":"https://pay.example/x/payment/success?id=1"})").redirect_url,
            "https://pay.example/x/payment/success?id=1");
  EXPECT_EQ(read_ok<CheckoutResponse>(R"({"redirect_url":""})").redirect_url, "");
  EXPECT_EQ(read_ok<RedeemResponse>("{}"), RedeemResponse{});
  EXPECT_EQ(read_ok<RedeemResponse>(R"(["premium",30])"), (RedeemResponse{.plan_slug = "premium", .duration_days = 30}));
  expect_reads<PlansResponse>({
      {R"({"plans":null})", "invalid type: null, expected a sequence at line 1 column 13"},
  });
  expect_reads<CheckoutResponse>({
      {"{}", "missing field `redirect_url` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct CheckoutResponse with 1 element at line 1 column 2"},
      {R"({"redirect_url":null})", "invalid type: null, expected a string at line 1 column 20"},
  });
  expect_reads<RedeemResponse>({
      {R"({"duration_days":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"plan_slug":null})", "invalid type: null, expected a string at line 1 column 17"},
  });
}

}  // namespace
