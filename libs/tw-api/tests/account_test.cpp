#include <gtest/gtest.h>

#include "read_cases.h"
#include "tw_api/records/account.h"
#include "tw_api/records/servers.h"

namespace {

using tw_api::AuthResponse;
using tw_api::AuthUser;
using tw_api::User;
using tw_api::UserPlan;
using tw_api::testing::expect_reads;
using tw_api::testing::read_ok;

TEST(AccountRecords, SignInAnswerEdgeCases) {
  AuthResponse a = read_ok<AuthResponse>(R"({"token":"","user":{"id":-1,"plan":null}})");
  EXPECT_EQ(a.token, "");
  EXPECT_EQ(a.user.id, -1);
  EXPECT_EQ(a.user.email, std::nullopt);
  EXPECT_EQ(a.user.plan, std::nullopt);
  EXPECT_EQ(read_ok<AuthResponse>(R"(["t",[5]])").user.id, 5);

  expect_reads<AuthResponse>({
      {R"({"user":{"id":1}})", "missing field `token` at line 1 column 17"},
      {R"({"token":"t"})", "missing field `user` at line 1 column 13"},
      {R"({})", "missing field `token` at line 1 column 2"},
      {R"({"token":"t","user":null})", "invalid type: null, expected struct AuthUser at line 1 column 24"},
      {R"({"token":null,"user":{"id":1}})", "invalid type: null, expected a string at line 1 column 13"},
      {R"(["t"])", "invalid length 1, expected struct AuthResponse with 2 elements at line 1 column 5"},
      {R"({"token":"t","user":{"email":"a@b","plan":{}}})", "missing field `id` at line 1 column 45"},
      {R"({"token":"t","user":{"ID":1}})", "missing field `id` at line 1 column 28"},
      {R"({"token":"t","user":{"id":1,"plan":{"name":null}}})", "invalid type: null, expected a string at line 1 column 47"},
  });
  expect_reads<AuthUser>({
      {R"([1,null,null])", ""},
      {R"({"id":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
      {R"({"id":12.5})", "invalid type: floating point `12.5`, expected i64 at line 1 column 10"},
      {R"({"id":null})", "invalid type: null, expected i64 at line 1 column 10"},
  });
}

TEST(AccountRecords, ProfileEdgeCases) {
  User one = read_ok<User>("[4821]");
  EXPECT_EQ(one, (User{.id = 4821}));
  EXPECT_EQ(read_ok<User>(R"({"id":1,"plan":null})").plan, std::nullopt);
  EXPECT_EQ(read_ok<User>(R"({"id":-9223372036854775808})").id, INT64_MIN);

  UserPlan p = read_ok<UserPlan>("[]");
  EXPECT_EQ(p, UserPlan{});
  EXPECT_EQ(read_ok<UserPlan>("{}"), UserPlan{});
  EXPECT_EQ(read_ok<UserPlan>(R"({"devices":-5,"data_limit_gb":null})").devices, -5);

  expect_reads<User>({
      {"[]", "invalid length 0, expected struct User with 7 elements at line 1 column 2"},
      {R"({"email":"a","role":"user","is_active":true,"data_used_mb":1,"vless_uuid":"u","plan":{}})",
       "missing field `id` at line 1 column 88"},
      {R"({"id":1,"email":"a","email":"b"})", "duplicate field `email` at line 1 column 27"},
      {R"({"id":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 9"},
      {R"({"id":1,"is_active":1})", "invalid type: integer `1`, expected a boolean at line 1 column 21"},
      {R"({"id":1,"plan":{"slug":null}})", "invalid type: null, expected a string at line 1 column 27"},
      {R"({"id":1,"plan":[]})", ""},
      {R"({"id":1,"plan":"premium"})", "invalid type: string \"premium\", expected struct UserPlan at line 1 column 24"},
      {R"({"id":1,"data_used_mb":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 26"},
  });
}

TEST(AccountRecords, WrittenForms) {
  EXPECT_EQ(UserPlan::serialize({}),
            R"({"name":"","slug":"","speed_limit":null,"devices":null,"data_limit_gb":null,"expires_at":null,"time_left":null})");
  EXPECT_EQ(User::serialize({.id = -7, .data_used_mb = -14540}),
            R"({"id":-7,"email":null,"role":null,"is_active":null,"data_used_mb":-14540,"vless_uuid":null,"plan":null})");

  User full{.id = 4821,
            .email = "mara@example.com",
            .role = "user",
            .is_active = false,
            .data_used_mb = 14540,
            .vless_uuid = "7c1e0b95-d6a3-47c8-b2f1-a09e8d7c6b53",
            .plan = UserPlan{.name = "Премиум",
                             .slug = "premium",
                             .speed_limit = "Unlimited",
                             .devices = 5,
                             .data_limit_gb = std::nullopt,
                             .expires_at = "2026-10-18 12:00:00",
                             .time_left = ""}};
  // The writer is pure: vless_uuid goes out as it is held; sealing is the cache's job.
  EXPECT_EQ(User::serialize(full),
            R"({"id":4821,"email":"mara@example.com","role":"user","is_active":false,"data_used_mb":14540,)"
            R"("vless_uuid":"7c1e0b95-d6a3-47c8-b2f1-a09e8d7c6b53","plan":{"name":"Премиум","slug":"premium",)"
            R"("speed_limit":"Unlimited","devices":5,"data_limit_gb":null,"expires_at":"2026-10-18 12:00:00",)"
            R"("time_left":""}})");

  const std::string t = tw_api::testing::tricky_text();
  std::vector<User> values = {
      {},
      full,
      {.id = INT64_MIN, .email = "", .role = t, .is_active = true, .data_used_mb = INT64_MAX, .vless_uuid = t,
       .plan = UserPlan{.name = t, .slug = "", .devices = -1, .data_limit_gb = INT64_MIN, .time_left = t}},
  };
  for (const auto& v : values) {
    std::string text;
    User::serialize(v, text);
    EXPECT_EQ(read_ok<User>(text), v) << text;
  }
}

}  // namespace

namespace {

// Should a record reach a log line, its debug form keeps the account's secrets out.
TEST(AccountRecords, DebugFormsHideTokenAndUserIds) {
  std::string shown =
      tw::json::debug(tw_api::AuthResponse{.token = "secret-token", .user = {.id = 1, .email = "e"}}) +
      tw::json::debug(tw_api::User{.id = 1, .vless_uuid = "secret-uuid"}) +
      tw::json::debug(tw_api::ConnectResponse{
          .servers = {{.hostname = "h", .vless_config = {.public_key = "secret-pk", .short_id = "secret-sid", .sni = "s"}}},
          .vless_uuid = "secret-uuid"});
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("<redacted>"), std::string::npos) << shown;
}

}  // namespace
