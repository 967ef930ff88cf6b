#pragma once
// The price list (GET /v1/billing/plans) with its plans and payment methods, and the
// answers of checkout and redeem. Words such as method ids, icons and currency codes are
// plain text here; what they mean is the payment screen's business.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tw_api/records/record.h"

namespace tw_api {

struct PaymentMethod : ApiRecord<PaymentMethod> {
  std::string id;
  std::string label;
  std::optional<std::string> comment;
  std::optional<std::string> icon;
  std::optional<std::string> subtitle;
  std::optional<std::string> badge;

  bool operator==(const PaymentMethod&) const = default;
};

struct Plan : ApiRecord<Plan> {
  std::int64_t id = 0;
  std::string name;
  std::string slug;
  double price = 0;
  std::string currency = default_currency();
  std::uint32_t duration_days = 0;
  std::optional<std::int64_t> devices;
  std::vector<std::string> features;
  std::vector<PaymentMethod> payment_methods;
  std::optional<double> price_per_month;
  std::optional<std::int64_t> save_pct;

  // The currency of a plan that names none.
  static std::string default_currency() { return "USD"; }

  bool operator==(const Plan&) const = default;
};

struct PlansResponse : ApiRecord<PlansResponse> {
  std::vector<Plan> plans;

  bool operator==(const PlansResponse&) const = default;
};

struct CheckoutResponse : ApiRecord<CheckoutResponse> {
  std::string redirect_url;

  bool operator==(const CheckoutResponse&) const = default;
};

struct RedeemResponse : ApiRecord<RedeemResponse> {
  std::string plan_slug;
  std::uint32_t duration_days = 0;

  bool operator==(const RedeemResponse&) const = default;
};

inline auto json_record(tw::json::tag<PaymentMethod>) {
  using tw::json::field;
  return tw::json::record<PaymentMethod>(
      "PaymentMethod", field("id", &PaymentMethod::id).required(),
      field("label", &PaymentMethod::label), field("comment", &PaymentMethod::comment),
      field("icon", &PaymentMethod::icon), field("subtitle", &PaymentMethod::subtitle),
      field("badge", &PaymentMethod::badge));
}

inline auto json_record(tw::json::tag<Plan>) {
  using tw::json::field;
  return tw::json::record<Plan>(
      "Plan", field("id", &Plan::id).required(), field("name", &Plan::name),
      field("slug", &Plan::slug).required(), field("price", &Plan::price),
      field("currency", &Plan::currency).otherwise(Plan::default_currency()),
      field("duration_days", &Plan::duration_days), field("devices", &Plan::devices),
      field("features", &Plan::features), field("payment_methods", &Plan::payment_methods),
      field("price_per_month", &Plan::price_per_month), field("save_pct", &Plan::save_pct));
}

inline auto json_record(tw::json::tag<PlansResponse>) {
  using tw::json::field;
  return tw::json::record<PlansResponse>("PlansResponse", field("plans", &PlansResponse::plans));
}

inline auto json_record(tw::json::tag<CheckoutResponse>) {
  using tw::json::field;
  return tw::json::record<CheckoutResponse>(
      "CheckoutResponse", field("redirect_url", &CheckoutResponse::redirect_url).required());
}

inline auto json_record(tw::json::tag<RedeemResponse>) {
  using tw::json::field;
  return tw::json::record<RedeemResponse>(
      "RedeemResponse", field("plan_slug", &RedeemResponse::plan_slug),
      field("duration_days", &RedeemResponse::duration_days));
}

}  // namespace tw_api
