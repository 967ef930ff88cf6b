// The whole loopback wait against a fake browser that connects from its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/fake_url_opener.h"
#include "tw_api/testing/fake_browser.h"
#include "tw_api/web_signin/web_signin.h"

namespace ws = tw_api::web_signin;
using tw_api::testing::BrowserRequest;
using tw_api::testing::callback_request;
using tw_api::testing::FakeBrowser;
using tw_api::testing::valid_grant;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const ws::SignInPageTexts TEXTS{"Signed in", "Back to the app", "Sign-in cancelled", "Sign-in failed"};
constexpr const char* ORIGIN = "https://site.example/";

BrowserRequest get(std::string target) { return {callback_request(target), std::nullopt}; }

std::shared_ptr<std::atomic<bool>> flag() { return std::make_shared<std::atomic<bool>>(false); }

TEST(SignIn, IconRequestThenGrant) {
  FakeBrowser browser({get("/favicon.ico"), get("/?grant=" + valid_grant())});
  const auto result = ws::sign_in(ORIGIN, TEXTS, flag(), browser.open_url());
  browser.join();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->grant, valid_grant());
  EXPECT_EQ(result->verifier.size(), 64u);
  // The URL carried the challenge of the verifier that came back with the grant.
  EXPECT_EQ(ws::challenge_of(result->verifier), browser.challenge());
  EXPECT_EQ(browser.url(), "https://site.example/auth/desktop/?port=" + std::to_string(browser.port()) +
                               "&challenge=" + browser.challenge());
  const auto answers = browser.answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].bytes, ws::not_found_answer());
  EXPECT_EQ(answers[1].bytes, ws::page_answer("Signed in", "Back to the app"));
  // The listener is gone with the outcome.
  EXPECT_FALSE(tw_api::testing::loopback_connects(browser.port()));
}

TEST(SignIn, OutcomesOfTheSite) {
  std::string upper = valid_grant();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::vector<BrowserRequest> script;
    ws::SignInError error;
    std::vector<std::string> answers;
  };
  const std::string cancelled = ws::page_answer("Sign-in cancelled", "");
  const std::string failed = ws::page_answer("Sign-in failed", "");
  const std::string missing = ws::not_found_answer();
  const std::vector<Case> cases = {
      {{get("/?grant=" + upper), get("/?error=access_denied")}, ws::SignInError::cancelled(), {missing, cancelled}},
      {{get("/?error=conflict")}, ws::SignInError::denied("conflict"), {failed}},
      {{get("/?error=x&grant=" + valid_grant())}, ws::SignInError::denied("x"), {failed}},
      {{{"GET\r\n\r\n", std::nullopt}, get("/?error=")}, ws::SignInError::denied(""), {missing, failed}},
  };
  for (const auto& c : cases) {
    FakeBrowser browser(c.script);
    const auto result = ws::sign_in(ORIGIN, TEXTS, flag(), browser.open_url());
    browser.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error) << result.error().display();
    std::vector<std::string> answers;
    for (const auto& a : browser.answers()) answers.push_back(a.bytes);
    EXPECT_EQ(answers, c.answers);
    EXPECT_FALSE(tw_api::testing::loopback_connects(browser.port()));
  }
}

TEST(SignIn, AnEmptyConnectionGets404AfterTheReceiveTimeout) {
  FakeBrowser browser({{"", std::nullopt}, get("/?grant=" + valid_grant())});
  ws::SignInTimings timings;
  timings.receive_timeout = 400ms;
  const auto result = ws::sign_in(ORIGIN, TEXTS, flag(), browser.open_url(), timings);
  browser.join();
  ASSERT_TRUE(result);
  const auto answers = browser.answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].bytes, ws::not_found_answer());
  EXPECT_GE(answers[0].took, 400ms);
  EXPECT_LT(answers[0].took, 3s);
}

TEST(SignIn, ATricklingClientCannotHoldTheListener) {
  // One byte every 150 ms would keep a per-read timeout alive for ever; the whole request
  // is cut off at its limit and the next browser request is served.
  BrowserRequest trickle{callback_request("/?grant=" + valid_grant() + std::string(3000, 'a')), 150ms};
  FakeBrowser browser({trickle, get("/?grant=" + valid_grant())});
  ws::SignInTimings timings;
  timings.request_limit = 800ms;
  const auto result = ws::sign_in(ORIGIN, TEXTS, flag(), browser.open_url(), timings);
  browser.join();
  ASSERT_TRUE(result);
  const auto answers = browser.answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].bytes, ws::not_found_answer());
  EXPECT_GE(answers[0].took, 800ms);
  EXPECT_LT(answers[0].took, 3s);
}

TEST(SignIn, CancelAndDeadlineReachAReadInProgress) {
  BrowserRequest trickle{callback_request("/?grant=" + valid_grant() + std::string(3000, 'a')), 150ms};
  {
    FakeBrowser browser({trickle});
    auto cancel = flag();
    std::thread canceller([cancel] {
      std::this_thread::sleep_for(500ms);
      cancel->store(true);
    });
    const auto started = Clock::now();
    const auto result = ws::sign_in(ORIGIN, TEXTS, cancel, browser.open_url());
    const auto took = Clock::now() - started;
    canceller.join();
    browser.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ws::SignInError::cancelled());
    EXPECT_LT(took, 800ms);
  }
  {
    FakeBrowser browser({trickle});
    ws::SignInTimings timings;
    timings.deadline = 500ms;
    const auto started = Clock::now();
    const auto result = ws::sign_in(ORIGIN, TEXTS, flag(), browser.open_url(), timings);
    const auto took = Clock::now() - started;
    browser.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ws::SignInError::timed_out());
    EXPECT_LT(took, 800ms);
  }
}

TEST(SignIn, CancelWhileIdleEndsWithin300ms) {
  FakeBrowser browser({});
  auto cancel = flag();
  Clock::time_point set_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    set_at = Clock::now();
    cancel->store(true);
  });
  const auto result = ws::sign_in(ORIGIN, TEXTS, cancel, browser.open_url());
  const auto ended = Clock::now();
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ws::SignInError::cancelled());
  EXPECT_LT(ended - set_at, 300ms);
  EXPECT_FALSE(tw_api::testing::loopback_connects(browser.port()));
}

TEST(SignIn, AnInjectedDeadlineTimesOut) {
  FakeBrowser browser({get("/favicon.ico")});
  ws::SignInTimings timings;
  timings.deadline = 400ms;
  const auto started = Clock::now();
  const auto result = ws::sign_in(ORIGIN, TEXTS, flag(), browser.open_url(), timings);
  browser.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ws::SignInError::timed_out());
  EXPECT_EQ(result.error().display(), "timed out");
  EXPECT_GE(Clock::now() - started, 400ms);
}

TEST(SignIn, AFailingOpenerEndsAtOnce) {
  platform::FakeUrlOpener opener([](const std::string&) -> tw::Status { return tw::fail("no browser"); });
  const auto started = Clock::now();
  const auto result = ws::sign_in(ORIGIN, TEXTS, flag(), [&](const std::string& url) { return opener.open(url); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ws::SignInError::other("could not open the browser"));
  EXPECT_LT(Clock::now() - started, 1s);
  ASSERT_EQ(opener.opened().size(), 1u);
  // The listener named in the URL is closed.
  const std::string url = opener.opened()[0];
  const auto port = std::stoi(url.substr(url.find("port=") + 5));
  EXPECT_FALSE(tw_api::testing::loopback_connects(static_cast<std::uint16_t>(port)));
}

TEST(SignIn, AnOriginThatIsNotHttpsIsNeverOpened) {
  platform::FakeUrlOpener opener;
  const auto result =
      ws::sign_in("http://site.example", TEXTS, flag(), [&](const std::string& url) { return opener.open(url); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ws::SignInError::other("could not open the browser"));
  EXPECT_TRUE(opener.opened().empty());
}

}  // namespace
