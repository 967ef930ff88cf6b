// The account tasks against the HTTPS fake: the sign-out of a rejected session, sign-in
// outcomes and their texts, and that no command's secrets reach the log.

#include "support.h"

#include "store/json_files.h"

namespace backend_testing {
namespace {

using namespace tb::event;

// Each test sets the fake service's answers, starts the backend with or without a token through
// start_and_settle, and sends commands. It then judges the outcome by the events the probe
// receives, the requests the service recorded, the log lines and the files in the data folder. An
// answer has to be set before the command that leads to its call. Where a test shows that
// something does not happen, it collects events over a fixed time, because the backend works
// beside the test.
class Account : public BackendFixture {};

// The token differs from the "tok-old" the tests start with, so an Authorization header tells
// which session sent a request.
constexpr const char* kAuthOk = R"({"ok":true,"data":{"token":"tok-new","user":{"id":5,"email":"u@x.test"}}})";

TEST_F(Account, A401WithATokenSignsOutOnceAcrossTheThreeRefreshCalls) {
  // Both files exist before the start, so their absence at the end shows that the sign-out removed
  // them.
  write_file(dir_ / "profile.json", R"({"id":1})");
  write_file(dir_ / "connect-DE.json", R"({"vless_uuid":"u"})");
  const auto rejected = Answer::json(R"({"ok":false,"error":"unauthorized"})", 401);
  service_->answer("GET", "/v1/user/profile", rejected);
  service_->answer("GET", "/v1/user/status", rejected);
  service_->answer("GET", "/v1/support/tickets", rejected);
  start_and_settle("tok-old");
  // Drops the start-up lines, so the log checks below concern the refresh alone.
  log_->take();
  send(tb::command::RefreshAccount{});
  auto expired = probe_->next_of<SessionExpired>();
  ASSERT_TRUE(expired);
  // All three calls go out; the last two without the token.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (service_->request_count() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // A second or third sign-out would follow the later 401 answers, so the window opens only once
  // all three requests have arrived.
  auto later = probe_->collect(300ms);
  EXPECT_EQ(std::count_if(later.begin(), later.end(),
                          [](const tb::BackendEvent& e) { return std::holds_alternative<SessionExpired>(e); }),
            0);
  // Stricter than the count above: the rejected status and ticket calls must not report any other
  // event either.
  EXPECT_TRUE(later.empty()) << ::testing::PrintToString(kinds(later));
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api/v1/user/profile");
  // The first 401 takes the token away, so the next two calls go out without one. Their own 401
  // answers then concern no session, which is how three rejections give one sign-out.
  ASSERT_NE(requests[0].header("Authorization"), nullptr);
  EXPECT_EQ(requests[1].header("Authorization"), nullptr);
  EXPECT_EQ(requests[2].header("Authorization"), nullptr);
  // Comparing the whole list also fails on a second warning.
  EXPECT_EQ(lines_with("session rejected (401) — signing out"),
            (std::vector<std::string>{"WARN session rejected (401) — signing out"}));
  EXPECT_FALSE(fs::exists(dir_ / "profile.json"));
  EXPECT_FALSE(fs::exists(dir_ / "connect-DE.json"));
}

// A refresh of the old session is answered 401 only after the user signed in again: that
// answer concerns the token the request carried, not the new session.
TEST_F(Account, A401ToARequestOfAnEarlierSessionLeavesTheNewSessionSignedIn) {
  // The answer is chosen for each request by the token it carries, so the old and the new session
  // get different answers from the same path.
  service_->respond("GET", "/v1/user/profile", [](const fake_service::LoggedRequest& request) {
    const std::string* auth = request.header("Authorization");
    if (auth && *auth == "Bearer tok-old") {
      auto rejected = Answer::json(R"({"ok":false,"error":"unauthorized"})", 401);
      // Holds the 401 back until the sign-in is through. Without the delay it would reach the old
      // session while that is still current and sign it out rightly.
      rejected.delay = 800ms;
      return rejected;
    }
    return Answer::json(R"({"ok":true,"data":{"id":5}})");
  });
  service_->answer("GET", "/v1/user/status", Answer::json(R"({"ok":true,"data":{"is_premium":true}})"));
  service_->answer("GET", "/v1/support/tickets", Answer::json(R"({"ok":true,"data":{"tickets":[]}})"));
  service_->answer("POST", "/v1/auth/login", Answer::json(kAuthOk));
  start_and_settle("tok-old");
  send(tb::command::RefreshAccount{});
  // The sign-in may start only after the old profile request has arrived. Sent earlier, it could
  // replace the token first, and no request would carry "tok-old".
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (service_->request_count() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  send(tb::command::SignIn{"u@x.test", "pw", false});
  ASSERT_TRUE(probe_->next_of<SignedIn>());
  const auto later = probe_->collect(1500ms);  // past the old request's 401
  EXPECT_EQ(std::count_if(later.begin(), later.end(),
                          [](const tb::BackendEvent& e) { return std::holds_alternative<SessionExpired>(e); }),
            0)
      << ::testing::PrintToString(kinds(later));
  EXPECT_TRUE(lines_with("session rejected").empty());

  // The new session goes on: the next call still carries its token.
  const std::size_t sent = service_->request_count();
  send(tb::command::RefreshAccount{});
  ASSERT_TRUE(probe_->next_of<Profile>());
  const auto requests = service_->requests();
  ASSERT_GT(requests.size(), sent);
  ASSERT_NE(requests[sent].header("Authorization"), nullptr);
  EXPECT_EQ(*requests[sent].header("Authorization"), "Bearer tok-new");
}

// The counterpart of the rejected session: a 401 to a login sent without a token is a plain
// sign-in failure, so the stored profile stays.
TEST_F(Account, A401WithoutATokenChangesNothing) {
  write_file(dir_ / "profile.json", R"({"id":1})");
  service_->answer("POST", "/v1/auth/login", Answer::json(R"({"ok":false,"error":"bad credentials"})", 401));
  start_and_settle();
  log_->take();
  send(tb::command::SignIn{"u@x.test", "pw", false});
  // Collects the whole window instead of waiting for one event, so a SessionExpired beside the
  // failure would be seen.
  auto events = probe_->collect(800ms);
  ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(kinds(events));
  EXPECT_EQ(events[0], tb::BackendEvent(SignInFailed{"bad credentials"}));
  EXPECT_TRUE(lines_with("session rejected").empty());
  EXPECT_TRUE(fs::exists(dir_ / "profile.json"));
}

TEST_F(Account, RefreshWithoutATokenSendsNothing) {
  start_and_settle();
  send(tb::command::RefreshAccount{});
  // The wait comes before the request count is read; right after send, a zero could just mean that
  // the command has not run yet.
  EXPECT_TRUE(probe_->collect(300ms).empty());
  EXPECT_EQ(service_->request_count(), 0u);
}

// Covers three ways to fail: an error answer, an ok answer of the wrong shape, and a service that
// cannot be reached.
TEST_F(Account, SignInFailureTextsCarryNoDisplayPrefix) {
  start_and_settle();
  service_->answer("POST", "/v1/auth/login", Answer::json(R"({"ok":false,"error":"wrong password"})", 400));
  send(tb::command::SignIn{"u@x.test", "pw", false});
  auto http = probe_->next_of<SignInFailed>();
  ASSERT_TRUE(http);
  EXPECT_EQ(http->message, "wrong password");

  // Reports success but has no token or user in its data, so the failure arises while the answer
  // is being read, not from its status.
  service_->answer("POST", "/v1/auth/pair", Answer::json(R"({"ok":true,"data":{"nothing":1}})"));
  send(tb::command::Pair{"123456"});
  auto bad = probe_->next_of<SignInFailed>();
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->message.starts_with("bad response")) << bad->message;
  EXPECT_FALSE(bad->message.empty());

  // Comes last because the service stays down for the rest of the test.
  ASSERT_TRUE(service_->set_down(true));
  send(tb::command::SignIn{"u@x.test", "pw", true});
  auto network = probe_->next_of<SignInFailed>(10s);
  ASSERT_TRUE(network);
  EXPECT_FALSE(network->message.starts_with("network error")) << network->message;
  EXPECT_FALSE(network->message.empty());
}

TEST_F(Account, SignInSetsTheTokenBeforeSignedInThenRefreshes) {
  service_->answer("POST", "/v1/auth/register", Answer::json(kAuthOk));
  service_->answer("GET", "/v1/user/profile", Answer::json(R"({"ok":true,"data":{"id":5,"vless_uuid":"secret-uuid"}})"));
  service_->answer("GET", "/v1/user/status", Answer::json(R"({"ok":true,"data":{"is_premium":true}})"));
  service_->answer("GET", "/v1/support/tickets", Answer::json(R"({"ok":true,"data":{"tickets":[]}})"));
  start_and_settle();
  // The last argument picks the call: true posts to register, false to login.
  send(tb::command::SignIn{"u@x.test", "pw", true});
  auto events = probe_->collect(1500ms);
  // The exact list checks both the order and that each event comes once.
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"SignedIn", "Profile", "Status", "Tickets"}));
  EXPECT_EQ(events[0], tb::BackendEvent(SignedIn{"tok-new", "u@x.test"}));
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/api/v1/auth/register");
  // The condition is true only when both texts are missing, so the check passes if the body holds
  // at least one of them.
  EXPECT_NE(requests[0].body.find("(Windows)") == std::string::npos &&
                requests[0].body.find("Windows desktop") == std::string::npos,
            true)
      << "the device name goes with the sign-in";
  // Starts at 1 because request 0 is the registration itself. The other three show that the token
  // was in place before the refresh began.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    ASSERT_NE(requests[i].header("Authorization"), nullptr);
    EXPECT_EQ(*requests[i].header("Authorization"), "Bearer tok-new");
  }
  // The profile's user id is kept sealed in the data folder.
  const std::string stored = read_file(dir_ / "profile.json");
  EXPECT_EQ(stored.find("secret-uuid"), std::string::npos) << stored;
  // Reading the file back with the fixture's sealer shows that the id was sealed and not merely
  // left out.
  auto unsealed = tarnwell::store::read_json<tw_api::User>(dir_, "profile.json", sealer_.get());
  ASSERT_TRUE(unsealed);
  EXPECT_EQ(unsealed->vless_uuid, "secret-uuid");
}

TEST_F(Account, TheTenMinuteRefreshWaitsOnePeriodFirst) {
  // Shortens the period so that the test need not wait ten minutes.
  refresh_period_ = 400ms;
  service_->answer("GET", "/v1/user/profile", Answer::json(R"({"ok":true,"data":{"id":5}})"));
  // Read before the start, so the measured time includes the start-up and a slow start cannot make
  // it fall short of 400 ms.
  const auto started = std::chrono::steady_clock::now();
  start_and_settle("tok");
  auto profile = probe_->next_of<Profile>(5s);
  ASSERT_TRUE(profile);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_TRUE(probe_->next_of<Profile>(5s)) << "the refresh repeats";
}

TEST_F(Account, NoCommandOrEventIsLoggedWithItsContents) {
  service_->answer("POST", "/v1/auth/login",
                   Answer::json(R"({"ok":true,"data":{"token":"tok-secret-9","user":{"id":5}}})"));
  start_and_settle();
  send(tb::command::SetToken{std::string("tok-secret-1")});
  send(tb::command::SignIn{"who@x.test", "pass-secret-2", false});
  // By now "tok-secret-9", which no command carries, has come in with the answer and passed
  // through the backend.
  ASSERT_TRUE(probe_->next_of<SignedIn>());
  send(tb::command::Pair{"pair-secret-3"});
  probe_->collect(500ms);
  // Stopped before the log is read, so lines written late are checked too.
  stop_backend();
  const auto lines = log_->lines();
  // Without this check an empty log would pass the loop below unnoticed.
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) {
    for (const char* secret : {"tok-secret-1", "pass-secret-2", "pair-secret-3", "tok-secret-9"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace backend_testing
