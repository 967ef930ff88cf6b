// Analytics events against the HTTPS fake of the service: the posted object, the queue
// bound, and what an unreachable service and an error answer do to a queued event.

#include "backend/analytics.h"

#include "support.h"
#include "tw/json/json.h"

namespace {

using namespace backend_testing;

// The count is of pieces, not bytes: 300 times "é" gives 600 bytes.
std::string utf8_repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(AnalyticsObject, GoldenKeyOrderAndFieldRules) {
  tb::AnalyticsEvent fields;
  fields.session_id = "s-1";
  fields.country_code = "DE";
  fields.server_hostname = "de1.example";
  fields.error_reason = "tunnel_failed";
  fields.attempt_number = 2;
  // Ends just short of 2 s to show that the duration is cut to whole milliseconds: 1,999,900,000
  // ns becomes 1999, not 2000.
  fields.duration = std::chrono::nanoseconds(1'999'900'000);  // 1.9999 s
  fields.details = "boom";
  // Comparing the whole text fixes the key order as well as the values. The country code is
  // lowered from "DE" to "de", details moves into metadata as "detail", and an outcome that was
  // not set is written as "failure".
  EXPECT_EQ(tw::json::to_json(tb::analytics_object("node_failed", fields, 1700000000123)),
            R"({"app_version":"0.4.21","attempt_number":2,"client_ts":1700000000123,"country_code":"de",)"
            R"("duration_ms":1999,"error_reason":"tunnel_failed","event_type":"node_failed",)"
            R"("metadata":{"detail":"boom"},"outcome":"failure","platform":"windows",)"
            R"("server_hostname":"de1.example","session_id":"s-1"})");

  // Empty strings are treated differently by field: an empty session_id is still written, while an
  // empty outcome leaves its key out. Fields that were not set, such as the attempt number, the
  // duration and the details, leave no key either.
  tb::AnalyticsEvent started;
  started.session_id = "";
  started.country_code = "NL";
  started.outcome = "";
  EXPECT_EQ(tw::json::to_json(tb::analytics_object("connect_started", started, 5)),
            R"({"app_version":"0.4.21","client_ts":5,"country_code":"nl","event_type":"connect_started",)"
            R"("platform":"windows","session_id":""})");

  tb::AnalyticsEvent success;
  success.outcome = "success";
  EXPECT_EQ(*tb::analytics_object("node_success", success, 0).find("outcome")->as_string(), "success");
}

TEST(AnalyticsObject, DetailIsCutAfter500CharactersNeverInsideOne) {
  tb::AnalyticsEvent fields;
  // The first 500 characters are all 300 "é" and 200 of the "€", which is 600 + 600 = 1200 bytes.
  // A limit counted in bytes would stop after 250 "é".
  fields.details = utf8_repeat("é", 300) + utf8_repeat("€", 300);  // 600 characters, 2 and 3 bytes
  const auto v = tb::analytics_object("disconnect", fields, 0);
  const std::string detail = *v.find("metadata")->find("detail")->as_string();
  EXPECT_EQ(detail, utf8_repeat("é", 300) + utf8_repeat("€", 200));

  fields.details = std::string(600, 'a');
  EXPECT_EQ(*tb::analytics_object("x", fields, 0).find("metadata")->find("detail")->as_string(), std::string(500, 'a'));
  // Exactly at the limit, the text stays whole.
  fields.details = std::string(500, 'b');
  EXPECT_EQ(*tb::analytics_object("x", fields, 0).find("metadata")->find("detail")->as_string(), std::string(500, 'b'));
}

// Runs the event queue without a whole backend: the state gets just a runtime and a client of the
// fake service. track adds an event and a sender on the runtime posts it, so a test waits for
// sender_idle before it looks at the requests or the queue.
class AnalyticsSender : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    state_ = std::make_shared<tb::BackendState>();
    state_->runtime = rt_.handle();
    state_->api = make_client();
  }
  void TearDown() override {
    // The sender uses the state and the service, so it has to finish before the base fixture is
    // taken down.
    ASSERT_TRUE(sender_idle());
    ServiceFixture::TearDown();
  }

  // Polls the running flag every 2 ms and returns false if it is still set when the limit has
  // passed.
  bool sender_idle(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (state_->analytics_sender_running.load()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  std::vector<std::string> posted_types() const {
    std::vector<std::string> out;
    for (const auto& r : service_->requests()) {
      if (r.method != "POST" || r.path != "/api/v1/events") continue;
      auto v = tw::json::from_json<tw::json::Value>(r.body);
      // A body that does not parse or lacks the type is listed as "?", so the comparison in the
      // test fails visibly and no null is dereferenced.
      out.push_back(v && v->find("event_type") ? *v->find("event_type")->as_string() : "?");
    }
    return out;
  }
  std::vector<std::string> queued_types() {
    // The sender changes the queue from the runtime's threads, so reading it needs the lock.
    std::lock_guard lock(state_->analytics_queue_mu);
    std::vector<std::string> out;
    for (const auto& e : state_->analytics_queue) out.push_back(*e.find("event_type")->as_string());
    return out;
  }
  void track(const std::string& type) { tb::track(state_, type, tb::AnalyticsEvent{}); }

  // Declared before state_ and so destroyed after it: the fixture lets go of the state while the
  // runtime still exists.
  tw::async::Runtime rt_{{.workers = 2, .name = "analytics-test"}};
  tb::StatePtr state_;
};

TEST_F(AnalyticsSender, PostsEachEventInOrderWithTheOrderedBody) {
  service_->answer("POST", "/v1/events", Answer::json(R"({"ok":true,"data":null})"));
  tb::AnalyticsEvent fields;
  fields.country_code = "DE";
  // Emptied so that the key is left out, which the last body check relies on; the default would
  // write "failure".
  fields.outcome = "";
  tb::track(state_, "connect_started", fields);
  track("node_failed");
  ASSERT_TRUE(sender_idle());
  EXPECT_EQ(posted_types(), (std::vector<std::string>{"connect_started", "node_failed"}));
  // The body lists its keys in ascending order, app_version first.
  const auto body = service_->requests().front().body;
  // Holds the place of the previous key, and each key must be found no earlier than that.
  std::size_t at = 0;
  for (const char* key : {"app_version", "client_ts", "country_code", "event_type", "platform"}) {
    const auto found = body.find(std::string("\"") + key + "\"");
    ASSERT_NE(found, std::string::npos) << key << " in " << body;
    EXPECT_GE(found, at) << key << " in " << body;
    at = found;
  }
  EXPECT_EQ(body.find("outcome"), std::string::npos) << body;
  EXPECT_TRUE(queued_types().empty());
}

TEST_F(AnalyticsSender, NetworkDownPutsTheEventBackAtTheFront) {
  ASSERT_TRUE(service_->set_down(true));
  track("first");
  // Waiting after each event gives every one its own failed attempt. With "second" added, the
  // sender takes "first", fails and puts it back in front; put at the end, the order would become
  // second, first. That the sender goes idle also shows it stops after a failure and does not keep
  // retrying.
  ASSERT_TRUE(sender_idle());
  track("second");
  ASSERT_TRUE(sender_idle());
  track("third");
  ASSERT_TRUE(sender_idle());
  EXPECT_EQ(queued_types(), (std::vector<std::string>{"first", "second", "third"}));

  ASSERT_TRUE(service_->set_down(false));
  service_->answer("POST", "/v1/events", Answer::json(R"({"ok":true,"data":null})"));
  // A new event starts the sender again, which then works through the waiting ones, oldest first.
  track("fourth");
  ASSERT_TRUE(sender_idle());
  EXPECT_EQ(posted_types(), (std::vector<std::string>{"first", "second", "third", "fourth"}));
  EXPECT_TRUE(queued_types().empty());
}

TEST_F(AnalyticsSender, AnErrorAnswerDropsTheEventAndTheNextGoesAtOnce) {
  // Unlike a lost connection, a 500 means the service has received the event, so it is dropped and
  // does not hold up the next one.
  service_->answer("POST", "/v1/events", Answer::json(R"({"ok":false,"error":"broken"})", 500));
  track("first");
  track("second");
  ASSERT_TRUE(sender_idle());
  EXPECT_EQ(posted_types(), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(queued_types().empty());

  // A 401 is an ordinary error here: nobody is signed out.
  state_->api->set_token("t");
  // The token is set first so that there is a session to lose; it must still be there after the
  // 401.
  service_->answer("POST", "/v1/events", Answer::json(R"({"ok":false,"error":"no"})", 401));
  track("third");
  ASSERT_TRUE(sender_idle());
  EXPECT_TRUE(queued_types().empty());
  EXPECT_TRUE(state_->api->token().has_value());
}

TEST_F(AnalyticsSender, The201stEventDropsTheOldest) {
  // A sender is taken to be running, so the queue only grows.
  state_->analytics_sender_running.store(true);
  // One event more than the 200 the queue holds: "e1" is dropped, and "e2" to "e201" remain.
  for (int i = 1; i <= 201; ++i) track("e" + std::to_string(i));
  const auto queued = queued_types();
  ASSERT_EQ(queued.size(), 200u);
  EXPECT_EQ(queued.front(), "e2");
  EXPECT_EQ(queued.back(), "e201");
  // No real sender will clear the flag set above, so the test does it; otherwise TearDown would
  // wait out its limit and fail.
  state_->analytics_sender_running.store(false);
  std::lock_guard lock(state_->analytics_queue_mu);
  state_->analytics_queue.clear();
}

}  // namespace
