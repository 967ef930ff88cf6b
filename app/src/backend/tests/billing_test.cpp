// The billing tasks against the HTTPS fake: the checkout table, the payment watch's ways
// to end, one watch at a time, plans and redeem codes.

#include "task_support.h"

namespace backend_testing {
namespace {

using namespace tb::event;
using tb::BackendEvent;

// The exact text a rejected redirect must produce. Six rows of the checkout table compare it as
// part of a whole event, so a reworded message fails them together.
constexpr const char* kBadRedirect = "the service sent no valid payment page address";

class Billing : public RealTasksFixture {
 protected:
  // Sets what the coming status requests get; a test calls it again mid-watch to change what the
  // polls see. Without an expiry the key is left out of the JSON: true with 2027-01-01 gives
  // {"is_premium":true,"plan_expires_at":"2027-01-01"}, false with nullopt gives
  // {"is_premium":false}.
  void answer_status(bool premium, std::optional<std::string> expires) {
    std::string data = std::string(R"({"is_premium":)") + (premium ? "true" : "false");
    if (expires) data += R"(,"plan_expires_at":")" + *expires + "\"";
    service_->answer("GET", "/v1/user/status", Answer::json(ok(data + "}")));
  }
  // Starts a watch through a checkout whose redirect is a payment page.
  void checkout_to(const std::string& url) {
    service_->answer("POST", "/v1/billing/checkout", Answer::json(ok(R"({"redirect_url":")" + url + "\"}")));
    send(tb::command::Checkout{"pro", "card", "DE"});
  }
};

TEST_F(Billing, CheckoutTable) {
  struct Case {
    const char* method;
    const char* redirect;
    // What must follow the two CheckoutPending events. The whole list is compared, so an
    // additional event within the 400 ms window fails the row as surely as a missing one.
    std::vector<BackendEvent> after_pending;
    bool opened;
  };
  // The first two rows differ in the case of the method: both redirects have the paid path, but
  // the lower-case word trial yields the TrialStarted toast, while Trial gets PaymentSuccess. Rows
  // with a PaymentWatch are the ones that open a page.
  const std::vector<Case> cases = {
      {"trial", "https://pay.test/payment/success?x=1", {Toast{tb::notice::TrialStarted{}}, PaymentDone{}}, false},
      {"Trial", "https://pay.test/payment/success", {Toast{tb::notice::PaymentSuccess{}}, PaymentDone{}}, false},
      {"card", "https://pay.test/checkout/7", {PaymentWatch{"https://pay.test/checkout/7"}}, true},
      // Only the path says the checkout is paid.
      {"trial", "https://pay.test/pay?next=/payment/success", {PaymentWatch{"https://pay.test/pay?next=/payment/success"}}, true},
      {"card", "https://pay.test/pay#/payment/success", {PaymentWatch{"https://pay.test/pay#/payment/success"}}, true},
      // What is not an absolute https address never reaches the URL handler.
      {"card", "file:///etc/passwd", {CheckoutFailed{kBadRedirect, false}}, false},
      {"card", "http://pay.test/checkout/7", {CheckoutFailed{kBadRedirect, false}}, false},
      {"card", "javascript:alert(1)", {CheckoutFailed{kBadRedirect, false}}, false},
      {"card", "/checkout/7", {CheckoutFailed{kBadRedirect, false}}, false},
      {"card", "https:///nohost", {CheckoutFailed{kBadRedirect, false}}, false},
      {"card", "", {CheckoutFailed{kBadRedirect, false}}, false},
  };
  // The rows that open a page start a watch which may poll while events are collected. A status
  // that is not premium gives that watch no reason to end, so it adds nothing to the expected
  // list.
  answer_status(false, std::nullopt);
  start_real();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.redirect);
    log_->take();
    const auto opens_before = journal_.lines().size();
    service_->answer("POST", "/v1/billing/checkout",
                     Answer::json(ok(std::string(R"({"redirect_url":")") + c.redirect + "\"}")));
    send(tb::command::Checkout{"pro", c.method, "DE"});
    auto events = probe_->collect(400ms);
    std::vector<BackendEvent> expected = {CheckoutPending{std::string(c.method)}, CheckoutPending{std::nullopt}};
    expected.insert(expected.end(), c.after_pending.begin(), c.after_pending.end());
    EXPECT_EQ(events, expected) << ::testing::PrintToString(kinds(events));
    const auto lines = journal_.lines();
    const bool opened = std::find(lines.begin() + static_cast<long>(opens_before), lines.end(),
                                  std::string("open ") + c.redirect) != lines.end();
    EXPECT_EQ(opened, c.opened);
    const bool rejected = std::holds_alternative<CheckoutFailed>(expected.back());
    EXPECT_EQ(lines_with("WARN checkout answered with a redirect that is not an https address").size(),
              rejected ? 1u : 0u);
    // Sent for rows without a watch too: a cancel is answered by a PaymentWatch in either case.
    // Waiting for it ends a running watch and takes its closing event out of the queue, where it
    // would otherwise turn up in the next row's list.
    send(tb::command::CancelPayment{});
    ASSERT_TRUE(probe_->next_of<PaymentWatch>());
  }
  const auto requests = service_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().path, "/api/v1/billing/checkout");
  EXPECT_NE(requests.front().body.find("\"pro\""), std::string::npos) << requests.front().body;
}

TEST_F(Billing, CheckoutFailuresCarryTheTextAndThe403Flag) {
  start_real();
  struct Case {
    Answer answer;
    CheckoutFailed expected;
  };
  const std::vector<Case> cases = {
      {refused("region blocked", 403), {"region blocked", true}},
      {refused("bad plan", 400), {"bad plan", false}},
      {Answer::json(ok(R"({"nothing":1})")), {"", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.message);
    service_->answer("POST", "/v1/billing/checkout", c.answer);
    send(tb::command::Checkout{"pro", "card", "DE"});
    auto events = probe_->collect(400ms);
    ASSERT_EQ(kinds(events), (std::vector<std::string>{"CheckoutPending", "CheckoutPending", "CheckoutFailed"}));
    const auto& failed = std::get<CheckoutFailed>(events[2]);
    EXPECT_EQ(failed.forbidden, c.expected.forbidden);
    // An empty expected message stands for a success answer without redirect_url: some text must
    // be shown, but not the raw one that begins with "bad response".
    if (!c.expected.message.empty()) {
      EXPECT_EQ(failed.message, c.expected.message);
    } else {
      EXPECT_FALSE(failed.message.empty());
      EXPECT_FALSE(failed.message.starts_with("bad response")) << failed.message;
    }
  }
  ASSERT_TRUE(service_->set_down(true));
  send(tb::command::Checkout{"pro", "card", "DE"});
  auto failed = probe_->next_of<CheckoutFailed>(10s);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->forbidden);
  EXPECT_FALSE(failed->message.starts_with("network error")) << failed->message;
  for (const auto& line : journal_.lines()) EXPECT_FALSE(line.starts_with("open ")) << line;
}

TEST_F(Billing, WatchWithoutBaselineSucceedsOnTheFirstPremiumPoll) {
  service_->answer("GET", "/v1/user/status", refused("busy", 500));
  start_real();
  checkout_to("https://pay.test/c/1");
  // The first status request must have met the 500 before the answer changes. Were the premium
  // status already in place, the watch would take it as its baseline, see the same expiry on later
  // polls and run into its limit, as in the next test.
  ASSERT_TRUE(wait_requests("/api/v1/user/status", 1));
  answer_status(true, "2027-01-01");
  auto events = probe_->collect(1500ms);
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"CheckoutPending", "CheckoutPending", "PaymentWatch", "Status",
                                                     "PaymentWatch", "PaymentDone", "Toast"}));
  EXPECT_EQ(events[2], BackendEvent(PaymentWatch{"https://pay.test/c/1"}));
  EXPECT_TRUE(std::get<Status>(events[3]).status.is_premium);
  EXPECT_EQ(events[4], BackendEvent(PaymentWatch{std::nullopt}));
  EXPECT_EQ(events[6], BackendEvent(Toast{tb::notice::PaymentSuccess{}}));
}

TEST_F(Billing, WatchWithAPremiumBaselineAndTheSameExpiryTimesOut) {
  // At 50 ms a poll, about eight polls fit into the 400 ms limit; the check for four requests
  // below leaves room for a slow machine. The 1200 ms window outlasts the limit, so the timeout
  // falls inside it.
  timings_ = {.poll = 50ms, .limit = 400ms};
  answer_status(true, "2027-01-01");
  start_real();
  checkout_to("https://pay.test/c/1");
  auto events = probe_->collect(1200ms);
  // No Status is expected here although the polls are answered: an unchanged account is not
  // posted.
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"CheckoutPending", "CheckoutPending", "PaymentWatch",
                                                     "PaymentWatch", "Toast"}));
  EXPECT_EQ(events[3], BackendEvent(PaymentWatch{std::nullopt}));
  EXPECT_EQ(events[4], BackendEvent(Toast{tb::notice::PaymentTimeout{}}));
  EXPECT_GE(service_->request_count(), 4u) << "the watch kept polling until the limit";
}

TEST_F(Billing, WatchWithAPremiumBaselineSucceedsWhenTheExpiryChanges) {
  answer_status(true, "2027-01-01");
  start_real();
  checkout_to("https://pay.test/c/1");
  // Two status requests mean that the baseline and at least one poll with the same date have been
  // asked for before the silence is checked.
  ASSERT_TRUE(wait_requests("/api/v1/user/status", 2));
  EXPECT_FALSE(probe_->next_of<PaymentDone>(150ms)) << "an unchanged expiry is no payment";
  answer_status(true, "2027-02-01");
  auto status = probe_->next_of<Status>(2s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status.plan_expires_at, "2027-02-01");
  EXPECT_TRUE(probe_->next_of<PaymentDone>(1s));
}

TEST_F(Billing, ACancelledWatchStaysSilent) {
  answer_status(false, std::nullopt);
  start_real();
  checkout_to("https://pay.test/c/1");
  ASSERT_TRUE(wait_requests("/api/v1/user/status", 1));
  send(tb::command::CancelPayment{});
  ASSERT_TRUE(probe_->next_of<PaymentWatch>());  // the watched page
  auto cancelled = probe_->next_of<PaymentWatch>();
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->url);
  // A watch that survived the cancel would now see premium and post PaymentDone, so the silence
  // below shows that it has ended.
  answer_status(true, "2027-01-01");
  std::this_thread::sleep_for(150ms);  // a poll already under way may still arrive
  const auto before = service_->request_count();
  EXPECT_TRUE(probe_->collect(600ms).empty());
  EXPECT_EQ(service_->request_count(), before) << "the cancelled watch polls no more";
}

TEST_F(Billing, TwoCheckoutsLeaveOneWatch) {
  answer_status(false, std::nullopt);
  start_real();
  checkout_to("https://pay.test/c/1");
  ASSERT_TRUE(probe_->next_of<PaymentWatch>());
  checkout_to("https://pay.test/c/2");
  // The next PaymentWatch already carries the second page: replacing a watch posts no closing
  // event for the first one.
  auto second = probe_->next_of<PaymentWatch>();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->url, "https://pay.test/c/2");
  ASSERT_TRUE(wait_requests("/api/v1/user/status", 2));
  // With both watches alive this change would be reported twice, hence the counts of exactly one.
  answer_status(true, "2027-01-01");
  auto events = probe_->collect(1200ms);
  EXPECT_EQ(std::count(events.begin(), events.end(), BackendEvent(PaymentDone{})), 1)
      << ::testing::PrintToString(kinds(events));
  EXPECT_EQ(std::count(events.begin(), events.end(), BackendEvent(PaymentWatch{std::nullopt})), 1);
}

TEST_F(Billing, PlansAndRedeem) {
  service_->answer("GET", "/v1/billing/plans", Answer::json(ok(R"({"plans":[{"id":1,"slug":"pro","name":"Pro"}]})")));
  service_->answer("POST", "/v1/billing/redeem", Answer::json(ok(R"({"plan_slug":"pro","duration_days":30})")));
  start_real();
  send(tb::command::LoadPlans{"DE"});
  auto plans = probe_->next_of<Plans>();
  ASSERT_TRUE(plans);
  ASSERT_TRUE(plans->plans);
  ASSERT_EQ(plans->plans->size(), 1u);
  EXPECT_EQ(plans->plans->front().slug, "pro");
  // The code is padded with U+00A0, a space, a tab and U+3000. The body must hold CODE-1 directly
  // between quotes, so trimming has to cover more than ASCII blanks.
  send(tb::command::Redeem{"\u00a0 CODE-1 \t\u3000"});
  EXPECT_EQ(probe_->next_of<Redeemed>(), Redeemed{std::nullopt});
  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].target.ends_with("&country=DE")) << requests[0].target;
  EXPECT_NE(requests[1].body.find("\"CODE-1\""), std::string::npos) << requests[1].body;

  service_->answer("GET", "/v1/billing/plans", refused("no plans here", 400));
  service_->answer("POST", "/v1/billing/redeem", refused("code used", 400));
  // An empty country drops the parameter from the request instead of sending it empty. Each
  // command waits for its event before the next is sent, so index 2 is this request, after the
  // first plans and redeem.
  send(tb::command::LoadPlans{""});
  EXPECT_EQ(probe_->next_of<Plans>(), Plans{std::unexpected(std::string("no plans here"))});
  send(tb::command::Redeem{"X"});
  EXPECT_EQ(probe_->next_of<Redeemed>(), Redeemed{std::string("code used")});
  EXPECT_EQ(service_->requests()[2].target.find("country="), std::string::npos) << service_->requests()[2].target;
}

}  // namespace
}  // namespace backend_testing
