#pragma once
// The fixed POST bodies of the client. They are only written, as indented JSON (two
// spaces a level, no final line feed), with device_id left out when the client holds
// none. They carry the password and the sign-in verifier: never log them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tw/json/json.h"

namespace tw_api {

inline constexpr std::string_view kPlatformWord = "windows";

struct LoginBody {
  std::string email;
  std::string password;
  std::optional<std::string> device_id;
  std::string device_name;
  std::string platform{kPlatformWord};

  bool operator==(const LoginBody&) const = default;
};

struct PairBody {
  std::string code;
  std::optional<std::string> device_id;
  std::string device_name;
  std::string platform{kPlatformWord};

  bool operator==(const PairBody&) const = default;
};

struct DesktopBody {
  std::string grant;
  std::string verifier;
  std::optional<std::string> device_id;
  std::string device_name;
  std::string platform{kPlatformWord};

  bool operator==(const DesktopBody&) const = default;
};

struct CheckoutBody {
  std::string plan_slug;
  std::string payment_method;  // the id of a PaymentMethod
  std::string country_code;

  bool operator==(const CheckoutBody&) const = default;
};

struct TicketBody {
  std::string subject;
  std::string category;
  std::string message;
  std::string device_name;
  std::string app_version;
  std::string os_name{kPlatformWord};
  std::string os_version;  // always empty

  bool operator==(const TicketBody&) const = default;
};

inline auto json_record(tw::json::tag<LoginBody>) {
  using tw::json::field;
  return tw::json::record<LoginBody>(
      "LoginBody", field("email", &LoginBody::email),
      field("password", &LoginBody::password).redacted(),
      field("device_id", &LoginBody::device_id).skip_if_none(),
      field("device_name", &LoginBody::device_name), field("platform", &LoginBody::platform));
}

inline auto json_record(tw::json::tag<PairBody>) {
  using tw::json::field;
  return tw::json::record<PairBody>("PairBody", field("code", &PairBody::code).redacted(),
                                    field("device_id", &PairBody::device_id).skip_if_none(),
                                    field("device_name", &PairBody::device_name),
                                    field("platform", &PairBody::platform));
}

inline auto json_record(tw::json::tag<DesktopBody>) {
  using tw::json::field;
  return tw::json::record<DesktopBody>(
      "DesktopBody", field("grant", &DesktopBody::grant).redacted(),
      field("verifier", &DesktopBody::verifier).redacted(),
      field("device_id", &DesktopBody::device_id).skip_if_none(),
      field("device_name", &DesktopBody::device_name), field("platform", &DesktopBody::platform));
}

inline auto json_record(tw::json::tag<CheckoutBody>) {
  using tw::json::field;
  return tw::json::record<CheckoutBody>("CheckoutBody",
                                        field("plan_slug", &CheckoutBody::plan_slug),
                                        field("payment_method", &CheckoutBody::payment_method),
                                        field("country_code", &CheckoutBody::country_code));
}

inline auto json_record(tw::json::tag<TicketBody>) {
  using tw::json::field;
  return tw::json::record<TicketBody>(
      "TicketBody", field("subject", &TicketBody::subject),
      field("category", &TicketBody::category), field("message", &TicketBody::message),
      field("device_name", &TicketBody::device_name),
      field("app_version", &TicketBody::app_version), field("os_name", &TicketBody::os_name),
      field("os_version", &TicketBody::os_version));
}

// The free bodies, put together as JSON values (written with sorted keys).
tw::json::Value ticket_reply_body(std::string message, std::string slug);
tw::json::Value redeem_body(std::string code);
tw::json::Value remove_device_body(std::int64_t id);
tw::json::Value empty_body();  // pair-code and happ-link

}  // namespace tw_api
