// The browser sign-in task on the real backend thread: a fake browser as the URL opener,
// the HTTPS fake of the service for the exchange.
#include "backend/web_sign_in_task.h"

#include "backend/device_name.h"

#include <regex>

#include "support.h"
#include "tw_api/testing/fake_browser.h"

namespace {

using namespace backend_testing;
namespace ws = tw_api::web_signin;
using tw_api::testing::BrowserRequest;
using tw_api::testing::callback_request;
using tw_api::testing::FakeBrowser;
using tw_api::testing::valid_grant;

// The first two strings make up the success page that the tests compare with page_answer.
const tb::SignInPageTexts TEXTS{"Signed in", "Back to the app", "Sign-in cancelled", "Sign-in failed"};

// Runs a whole backend per scenario: start_with brings it up with a chosen opener, token and
// deadline, the test sends a command, and until_pending_false collects the events that the command
// caused. Tests that loop over cases call stop_backend before the next start_with.
class BrowserSignInTask : public BackendFixture {
 protected:
  // The backend with the real sign-in task, the wait's deadline shortened to `deadline`.
  void start_with(tb::OpenUrl open_url, std::optional<std::string> token = std::nullopt,
                  std::chrono::milliseconds deadline = 20s) {
    auto s = setup();
    ws::SignInTimings timings;
    timings.deadline = deadline;
    s.tasks->browser_sign_in = tb::browser_sign_in_task(timings);
    s.open_url = std::move(open_url);
    handle_.emplace(tb::start([this] { ++repaints_; }, std::move(token), "en", std::nullopt, std::move(s)));
    probe_.emplace(*handle_);
    // Waiting for ServiceStatus uses up the events of the start, so those collected after a later
    // command begin with that command's own SignInPending.
    ASSERT_TRUE(probe_->next_of<tb::event::ServiceStatus>());
  }

  // Every event up to and including SignInPending(false); fails after `limit`.
  std::vector<tb::BackendEvent> until_pending_false(std::chrono::milliseconds limit = 10s) {
    std::vector<tb::BackendEvent> out;
    // One deadline covers the whole collection, not each event, so a stream of unrelated events
    // does not renew the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The remaining time may already be zero or negative; at least 1ms still picks up an event
      // that is waiting in the queue.
      auto e = probe_->next(std::max(left, 1ms));
      if (!e) {
        // A non-fatal failure, because the fatal assertions cannot be used in a function that
        // returns a value. The caller gets the events so far and can still report on them.
        ADD_FAILURE() << "no SignInPending(false)";
        return out;
      }
      out.push_back(*e);
      // SignInPending(true) is collected like other events and the loop goes on; only the false
      // one ends it.
      if (auto* p = std::get_if<tb::event::SignInPending>(&*e); p && !p->pending) return out;
    }
  }

  // Scripts the three requests of the account refresh that follows a successful sign-in. They
  // surface as the Profile, Status and Tickets events whose order the success test checks.
  void script_refresh() {
    service_->answer("GET", "/v1/user/profile", Answer::json(R"({"ok":true,"data":{"id":7,"email":"a@b.test"}})"));
    service_->answer("GET", "/v1/user/status", Answer::json(R"({"ok":true,"data":{"is_active":true}})"));
    service_->answer("GET", "/v1/support/tickets", Answer::json(R"({"ok":true,"data":{"tickets":[]}})"));
  }

  std::vector<tb::BackendEvent> toasts(const std::vector<tb::BackendEvent>& events) {
    std::vector<tb::BackendEvent> out;
    for (const auto& e : events) {
      if (std::holds_alternative<tb::event::Toast>(e)) out.push_back(e);
    }
    return out;
  }
};

TEST_F(BrowserSignInTask, SuccessExchangesTheVerifierOfTheChallenge) {
  script_refresh();
  service_->answer("POST", "/v1/auth/desktop",
                   Answer::json(R"({"ok":true,"data":{"token":"tok-1","user":{"id":7,"email":"a@b.test"}}})"));
  // The favicon request carries no grant, so it must be answered without ending the wait; the
  // grant comes with the second request, which is why the page is looked for in answers[1].
  FakeBrowser browser({{callback_request("/favicon.ico"), std::nullopt},
                       {callback_request("/?grant=" + valid_grant()), std::nullopt}});
  start_with(browser.open_url());
  send(tb::command::BrowserSignIn{TEXTS});
  const auto events = until_pending_false();
  browser.join();

  // The page came first, from the texts of the command.
  const auto answers = browser.answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].bytes, ws::page_answer("Signed in", "Back to the app"));
  // rfind with position 0 can match only at the start, so a result of 0 means that the URL begins
  // with this prefix.
  EXPECT_EQ(browser.url().rfind("https://site.test/auth/desktop/?port=", 0), 0u) << browser.url();

  // The service was handed the grant and a verifier whose hash is the challenge of the URL.
  std::optional<fake_service::LoggedRequest> exchange;
  for (const auto& r : service_->requests()) {
    if (r.method == "POST" && r.path == "/api/v1/auth/desktop") exchange = r;
  }
  ASSERT_TRUE(exchange);
  // Pulls one string member out of the JSON body. The pattern expects a single space after the
  // colon and a value without quotes; a key that does not match gives "<absent>", which then shows
  // up in the failed comparison.
  const auto member = [&](const std::string& key) {
    std::smatch m;
    const std::regex pattern("\"" + key + "\": \"([^\"]*)\"");
    return std::regex_search(exchange->body, m, pattern) ? m[1].str() : std::string("<absent>");
  };
  EXPECT_EQ(member("grant"), valid_grant());
  const std::string verifier = member("verifier");
  EXPECT_EQ(verifier.size(), 64u);
  // The browser saw only the challenge and the service gets the verifier, so hashing the one must
  // give the other. A verifier made afresh for the exchange would fail here.
  EXPECT_EQ(ws::challenge_of(verifier), browser.challenge());
  EXPECT_EQ(member("device_name"), tb::device_name());

  // SignedIn, the account refresh, SignInPending(false) last.
  const auto names = kinds(events);
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(names.front(), "SignInPending");
  const auto signed_in = std::find(names.begin(), names.end(), "SignedIn");
  const auto profile = std::find(names.begin(), names.end(), "Profile");
  const auto status = std::find(names.begin(), names.end(), "Status");
  const auto tickets = std::find(names.begin(), names.end(), "Tickets");
  // Checked first because the index taken from this iterator at the end needs a real element. The
  // comparisons below also catch a missing Profile or Status: its iterator equals end(), which is
  // not less than the iterator after it. Tickets, the last in the chain, needs its own check
  // against end().
  ASSERT_NE(signed_in, names.end());
  EXPECT_LT(signed_in, profile);
  EXPECT_LT(profile, status);
  EXPECT_LT(status, tickets);
  EXPECT_NE(tickets, names.end());
  EXPECT_EQ(names.back(), "SignInPending");
  EXPECT_TRUE(toasts(events).empty());
  // kinds keeps the order of the events, so a position in names is also the position in events.
  EXPECT_EQ(std::get<tb::event::SignedIn>(events[signed_in - names.begin()]).token, "tok-1");
}

TEST_F(BrowserSignInTask, OutcomesOfTheWait) {
  struct Case {
    const char* name;
    std::vector<BrowserRequest> script;
    bool opener_fails;
    std::chrono::milliseconds deadline;
    std::optional<tb::Notice> toast;
  };
  // An error sent back by the browser gives GoogleRejected with its code, except access_denied,
  // which ends the sign-in without a toast. A failing opener and a passed deadline give
  // GoogleFailed with fixed texts. In the deadline case the favicon request is served but does not
  // count as an answer, so the 400ms run out.
  const std::vector<Case> cases = {
      {"conflict", {{callback_request("/?error=conflict"), std::nullopt}}, false, 20s,
       tb::Notice{tb::notice::GoogleRejected{"conflict"}}},
      {"access denied", {{callback_request("/?error=access_denied"), std::nullopt}}, false, 20s, std::nullopt},
      {"no browser", {}, true, 20s, tb::Notice{tb::notice::GoogleFailed{"could not open the browser"}}},
      {"deadline", {{callback_request("/favicon.ico"), std::nullopt}}, false, 400ms,
       tb::Notice{tb::notice::GoogleFailed{"timed out"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrowser browser(c.script);
    tb::OpenUrl open = browser.open_url();
    // The opener's own message must not reach the toast, which says "could not open the browser"
    // instead.
    if (c.opener_fails) open = [](const std::string&) -> tw::Status { return tw::fail("xdg-open exited with 3"); };
    start_with(open, std::nullopt, c.deadline);
    send(tb::command::BrowserSignIn{TEXTS});
    const auto events = until_pending_false();
    browser.join();
    const auto shown = toasts(events);
    if (c.toast) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(std::get<tb::event::Toast>(shown[0]).notice, *c.toast);
    } else {
      EXPECT_TRUE(shown.empty());
    }
    EXPECT_EQ(kinds(events).front(), "SignInPending");
    // Without a grant there is nothing to exchange, so the service must not have been contacted at
    // all.
    EXPECT_TRUE(service_->requests().empty());
    stop_backend();
  }
}

TEST_F(BrowserSignInTask, CancelEndsTheWaitWithoutAToast) {
  // An empty script sends no callback, so the cancel command is what ends the wait, well before
  // the default deadline of 20s.
  FakeBrowser browser({});
  std::atomic<bool> opened{false};
  start_with([&](const std::string& url) {
    // The flag is set only after the browser has taken the URL, so the cancel below arrives while
    // the task is waiting for the callback. It is atomic because the opener runs on the backend's
    // thread while the test polls it.
    auto status = browser.open_url()(url);
    opened = true;
    return status;
  });
  send(tb::command::BrowserSignIn{TEXTS});
  ASSERT_TRUE(probe_->next_of<tb::event::SignInPending>());
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!opened && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(opened);
  const auto cancelled_at = std::chrono::steady_clock::now();
  send(tb::command::CancelSignIn{});
  // The 2s limit is wider than the 300ms asserted next, so a cancel that is merely slow fails on
  // its time and not on a missing event.
  const auto events = until_pending_false(2s);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 300ms);
  EXPECT_TRUE(toasts(events).empty());
  // Once the sign-in is over, the loopback port must no longer accept connections.
  EXPECT_FALSE(tw_api::testing::loopback_connects(browser.port()));
}

TEST_F(BrowserSignInTask, ARejectedExchange) {
  // Without a token: no sign-out, one toast with the message. With one: the sign-out and
  // SessionExpired first, then the toast.
  for (const bool with_token : {false, true}) {
    SCOPED_TRACE(with_token ? "token set" : "no token");
    service_->answer("POST", "/v1/auth/desktop", Answer::json(R"({"ok":false,"error":"grant expired"})", 401));
    FakeBrowser browser({{callback_request("/?grant=" + valid_grant()), std::nullopt}});
    start_with(browser.open_url(), with_token ? std::optional<std::string>("old-token") : std::nullopt);
    send(tb::command::BrowserSignIn{TEXTS});
    const auto events = until_pending_false();
    browser.join();
    // The page goes out before the exchange is decided, so the browser shows "Signed in" even
    // though the service then refuses the grant.
    EXPECT_EQ(browser.answers().at(0).bytes, ws::page_answer("Signed in", "Back to the app"));
    const auto names = kinds(events);
    const auto expired = std::find(names.begin(), names.end(), "SessionExpired");
    const auto toast = std::find(names.begin(), names.end(), "Toast");
    ASSERT_NE(toast, names.end());
    EXPECT_EQ(std::get<tb::event::Toast>(events[toast - names.begin()]).notice,
              tb::Notice{tb::notice::GoogleFailed{"grant expired"}});
    EXPECT_EQ(toasts(events).size(), 1u);
    if (with_token) {
      ASSERT_NE(expired, names.end());
      EXPECT_LT(expired, toast);
      EXPECT_EQ(lines_with("signing out").size(), 1u);
    } else {
      EXPECT_EQ(expired, names.end());
      EXPECT_TRUE(lines_with("signing out").empty());
    }
    EXPECT_EQ(std::find(names.begin(), names.end(), "SignedIn"), names.end());
    stop_backend();
    // Taken after the backend has stopped and before the next round, so that the "signing out"
    // lines counted belong to one token setting only.
    log_->take();
  }
}

}  // namespace
