// The sign-in's request limit at its real value: a byte every 2 s keeps each read alive,
// yet the whole request is cut off after 5 s and the next browser request is served.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "tw_api/testing/fake_browser.h"
#include "tw_api/web_signin/web_signin.h"

namespace ws = tw_api::web_signin;
using namespace std::chrono_literals;

TEST(SignInLimits, ByteEveryTwoSecondsIsCutOffAtFiveSeconds) {
  const ws::SignInPageTexts texts{"Signed in", "Back", "Cancelled", "Failed"};
  tw_api::testing::BrowserRequest trickle{
      tw_api::testing::callback_request("/?grant=" + tw_api::testing::valid_grant()), 2s};
  tw_api::testing::FakeBrowser browser(
      {trickle, {tw_api::testing::callback_request("/?grant=" + tw_api::testing::valid_grant()), std::nullopt}});
  const auto result = ws::sign_in("https://site.example", texts, std::make_shared<std::atomic<bool>>(false),
                                  browser.open_url());
  browser.join();
  ASSERT_TRUE(result);
  const auto answers = browser.answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].bytes, ws::not_found_answer());
  EXPECT_GE(answers[0].took, 5s);
  EXPECT_LT(answers[0].took, 7s);
}
