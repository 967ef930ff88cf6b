#pragma once
// The sign-in answer (login, register, pair, desktop) and the profile with its plan
// (GET /v1/user/profile), the latter also the local copy "profile.json".

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "tw_api/records/record.h"

namespace tw_api {

struct UserPlan : WrittenRecord<UserPlan> {
  std::string name;
  std::string slug;
  std::optional<std::string> speed_limit;
  std::optional<std::int64_t> devices;
  std::optional<std::int64_t> data_limit_gb;
  std::optional<std::string> expires_at;
  std::optional<std::string> time_left;

  bool operator==(const UserPlan&) const = default;
};

struct AuthUser : ApiRecord<AuthUser> {
  std::int64_t id = 0;
  std::optional<std::string> email;
  std::optional<UserPlan> plan;

  bool operator==(const AuthUser&) const = default;
};

struct AuthResponse : ApiRecord<AuthResponse> {
  std::string token;
  AuthUser user;

  bool operator==(const AuthResponse&) const = default;
};

struct User : WrittenRecord<User> {
  std::int64_t id = 0;
  std::optional<std::string> email;
  std::optional<std::string> role;
  std::optional<bool> is_active;
  std::optional<std::int64_t> data_used_mb;
  std::optional<std::string> vless_uuid;
  std::optional<UserPlan> plan;

  bool operator==(const User&) const = default;
};

inline auto json_record(tw::json::tag<UserPlan>) {
  using tw::json::field;
  return tw::json::record<UserPlan>(
      "UserPlan", field("name", &UserPlan::name), field("slug", &UserPlan::slug),
      field("speed_limit", &UserPlan::speed_limit), field("devices", &UserPlan::devices),
      field("data_limit_gb", &UserPlan::data_limit_gb),
      field("expires_at", &UserPlan::expires_at), field("time_left", &UserPlan::time_left));
}

inline auto json_record(tw::json::tag<AuthUser>) {
  using tw::json::field;
  return tw::json::record<AuthUser>("AuthUser", field("id", &AuthUser::id).required(),
                                    field("email", &AuthUser::email),
                                    field("plan", &AuthUser::plan));
}

inline auto json_record(tw::json::tag<AuthResponse>) {
  using tw::json::field;
  return tw::json::record<AuthResponse>(
      "AuthResponse", field("token", &AuthResponse::token).required().redacted(),
      field("user", &AuthResponse::user).required());
}

inline auto json_record(tw::json::tag<User>) {
  using tw::json::field;
  return tw::json::record<User>(
      "User", field("id", &User::id).required(), field("email", &User::email),
      field("role", &User::role), field("is_active", &User::is_active),
      field("data_used_mb", &User::data_used_mb),
      field("vless_uuid", &User::vless_uuid).redacted(), field("plan", &User::plan));
}

// The members a local copy stores sealed for the user, never in the clear.
inline constexpr auto secret_fields(tw::json::tag<User>) { return std::tuple{&User::vless_uuid}; }

}  // namespace tw_api
