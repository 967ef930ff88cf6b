#pragma once
// The account's paid-access state (GET /v1/user/status), its invitation programme
// (GET /v1/referrals), and the two ways to bring another device onto the subscription
// (POST /v1/user/devices/pair-code and /happ-link). No field is required.

#include <cstdint>
#include <optional>
#include <string>

#include "tw_api/records/record.h"

namespace tw_api {

struct UserStatus : ApiRecord<UserStatus> {
  bool is_active = false;
  std::optional<std::string> plan_expires_at;
  std::optional<std::string> plan_time_left;
  bool is_premium = false;
  std::optional<std::string> trial_message;

  bool operator==(const UserStatus&) const = default;
};

struct ReferralInfo : ApiRecord<ReferralInfo> {
  std::string code;
  std::string link;
  std::string telegram_link;
  std::int64_t invited = 0;
  std::int64_t paid = 0;
  std::int64_t reward_days = 0;

  bool operator==(const ReferralInfo&) const = default;
};

struct PairCode : ApiRecord<PairCode> {
  std::string code;  // typed on the other device
  std::int64_t ttl_minutes = 0;
  std::int64_t expires_in = 0;  // seconds, counted from the answer's arrival

  bool operator==(const PairCode&) const = default;
};

struct HappLink : ApiRecord<HappLink> {
  std::string url;

  bool operator==(const HappLink&) const = default;
};

inline auto json_record(tw::json::tag<UserStatus>) {
  using tw::json::field;
  return tw::json::record<UserStatus>(
      "UserStatus", field("is_active", &UserStatus::is_active),
      field("plan_expires_at", &UserStatus::plan_expires_at),
      field("plan_time_left", &UserStatus::plan_time_left),
      field("is_premium", &UserStatus::is_premium),
      field("trial_message", &UserStatus::trial_message));
}

inline auto json_record(tw::json::tag<ReferralInfo>) {
  using tw::json::field;
  return tw::json::record<ReferralInfo>(
      "ReferralInfo", field("code", &ReferralInfo::code), field("link", &ReferralInfo::link),
      field("telegram_link", &ReferralInfo::telegram_link),
      field("invited", &ReferralInfo::invited), field("paid", &ReferralInfo::paid),
      field("reward_days", &ReferralInfo::reward_days));
}

inline auto json_record(tw::json::tag<PairCode>) {
  using tw::json::field;
  return tw::json::record<PairCode>("PairCode", field("code", &PairCode::code),
                                    field("ttl_minutes", &PairCode::ttl_minutes),
                                    field("expires_in", &PairCode::expires_in));
}

inline auto json_record(tw::json::tag<HappLink>) {
  using tw::json::field;
  return tw::json::record<HappLink>("HappLink", field("url", &HappLink::url));
}

}  // namespace tw_api
