#include <gtest/gtest.h>

#include "read_cases.h"
#include "tw_api/records/status.h"

namespace {

using tw_api::HappLink;
using tw_api::PairCode;
using tw_api::ReferralInfo;
using tw_api::UserStatus;
using tw_api::testing::expect_reads;
using tw_api::testing::read_ok;

TEST(StatusRecords, EmptyFormsTakeEveryDefault) {
  for (const char* empty : {"{}", "[]", " [ ] \n"}) {
    EXPECT_EQ(read_ok<UserStatus>(empty), UserStatus{}) << empty;
    EXPECT_EQ(read_ok<ReferralInfo>(empty), ReferralInfo{}) << empty;
    EXPECT_EQ(read_ok<PairCode>(empty), PairCode{}) << empty;
    EXPECT_EQ(read_ok<HappLink>(empty), HappLink{}) << empty;
  }
  UserStatus s = read_ok<UserStatus>("{}");
  EXPECT_FALSE(s.is_active);
  EXPECT_FALSE(s.is_premium);
  EXPECT_EQ(s.plan_time_left, std::nullopt);
}

TEST(StatusRecords, UserStatusEdgeCases) {
  EXPECT_EQ(read_ok<UserStatus>(R"({"trial_message":null})").trial_message, std::nullopt);
  EXPECT_EQ(read_ok<UserStatus>(R"({"trial_message":""})").trial_message, "");
  EXPECT_EQ(read_ok<UserStatus>(R"([true,null,"24 days left"])"),
            (UserStatus{.is_active = true, .plan_time_left = "24 days left"}));
  expect_reads<UserStatus>({
      {R"({"is_premium":null})", "invalid type: null, expected a boolean at line 1 column 18"},
      {R"({"is_active":null})", "invalid type: null, expected a boolean at line 1 column 17"},
      {R"({"is_premium":1})", "invalid type: integer `1`, expected a boolean at line 1 column 15"},
      // null sets the field: the second key is a repetition.
      {R"({"trial_message":null,"trial_message":"x"})", "duplicate field `trial_message` at line 1 column 37"},
      {R"([true,null,"a",false,null,1])", "trailing characters at line 1 column 27"},
      {R"({"plan_time_left":5})", "invalid type: integer `5`, expected a string at line 1 column 19"},
      {"{}\n", ""},
      {"{}x", "trailing characters at line 1 column 3"},
  });
}

TEST(StatusRecords, ReferralAndPairingEdgeCases) {
  EXPECT_EQ(read_ok<ReferralInfo>(R"({"invited":-1})").invited, -1);
  EXPECT_EQ(read_ok<ReferralInfo>(R"({"Code":"X"})").code, "");
  EXPECT_EQ(read_ok<PairCode>(R"({"code":"123456","expires_in":125})"),
            (PairCode{.code = "123456", .ttl_minutes = 0, .expires_in = 125}));
  EXPECT_EQ(read_ok<PairCode>(R"(["1",2,-3])"), (PairCode{.code = "1", .ttl_minutes = 2, .expires_in = -3}));
  EXPECT_EQ(read_ok<HappLink>(R"({"url":""})"), HappLink{});
  EXPECT_EQ(read_ok<HappLink>(R"(["happ://add/x"])").url, "happ://add/x");

  expect_reads<ReferralInfo>({
      {R"({"invited":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 14"},
      {R"({"code":"a","code":"b"})", "duplicate field `code` at line 1 column 18"},
      {R"({"link":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"paid":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
      {R"(["","","",0,0,0,0])", "trailing characters at line 1 column 17"},
  });
  expect_reads<PairCode>({
      {R"({"code":"a","code":"b"})", "duplicate field `code` at line 1 column 18"},
      {R"({"expires_in":null})", "invalid type: null, expected i64 at line 1 column 18"},
      {R"({"ttl_minutes":"5"})", "invalid type: string \"5\", expected i64 at line 1 column 18"},
  });
  expect_reads<HappLink>({
      {R"({"url":null})", "invalid type: null, expected a string at line 1 column 11"},
      {R"(["a","b"])", "trailing characters at line 1 column 6"},
  });
}

}  // namespace
