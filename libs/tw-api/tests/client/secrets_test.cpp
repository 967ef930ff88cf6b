// What never leaves the client in a log line or on standard error, and the setters
// racing requests (run this binary under the tsan preset as well).
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"

namespace tw_api::testing {
namespace {

using SecretsTest = ClientFixture;

TEST_F(SecretsTest, TokenAndBodiesNeverReachALogLineNorStandardError) {
  const std::string secret = "S3CR3T";
  primary_->answer("POST", "/v1/auth/login", Answer::json(R"({"ok":false,"error":"Wrong password"})", 401));
  primary_->answer("POST", "/v1/auth/desktop", Answer::text("<html>gateway</html>", 502, "text/html"));
  primary_->answer("POST", "/v1/events", Answer::json(R"({"ok":true,"data":{}})"));
  primary_->answer("GET", "/v1/user/profile", Answer::json(R"({"ok":true,"data":{"id":1}})"));
  fallback_->answer("GET", "/v1/user/profile", Answer::json(R"({"ok":true,"data":{"id":1}})"));

  ::testing::internal::CaptureStderr();
  auto client = make_client();
  client->set_token("token-" + secret);
  client->set_device_id("device-" + secret);
  EXPECT_FALSE(client->login("a@example.com", "password-" + secret, "DESK"));
  EXPECT_FALSE(client->auth_desktop("grant-" + secret, "verifier-" + secret, "DESK"));
  tw::json::Value event = tw::json::Value::object();
  event.set("note", "event-" + secret);
  EXPECT_TRUE(client->post_events(event));
  EXPECT_TRUE(client->profile());
  auto down = primary_->set_down(true);
  ASSERT_TRUE(down) << down.error().report();
  EXPECT_TRUE(client->profile());
  EXPECT_FALSE(client->redeem("code-" + secret));
  const std::string err = ::testing::internal::GetCapturedStderr();

  // The secrets did travel, so their absence below means something.
  bool sent_token = false;
  for (const auto& r : primary_->requests()) {
    const std::string* auth = r.header("Authorization");
    sent_token |= auth != nullptr && auth->find(secret) != std::string::npos;
  }
  EXPECT_TRUE(sent_token);

  const auto lines = log_->lines();
  EXPECT_GE(lines.size(), 6u);
  for (const auto& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  // curl's verbose trace would write the request lines ("> GET ...") here.
  EXPECT_EQ(err.find(secret), std::string::npos) << err;
  EXPECT_EQ(err.find("> "), std::string::npos) << err;
  EXPECT_EQ(err.find("Authorization"), std::string::npos) << err;
}

TEST_F(SecretsTest, ATokenWithALineBreakIsNeverSent) {
  primary_->answer("GET", "/v1/user/profile", Answer::json(R"({"ok":true,"data":{"id":1}})"));
  auto client = make_client({primary_->base_url()});
  client->set_token("abc\r\nX-Injected: 1");
  auto r = client->profile();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "network error: send an HTTP request: header Authorization holds a line break or NUL");
  EXPECT_EQ(primary_->request_count(), 0u);
  client->set_token(std::string("abc\0def", 7));
  EXPECT_FALSE(client->profile());
  EXPECT_EQ(primary_->request_count(), 0u);
}

TEST_F(SecretsTest, SettersRaceRequestsSafely) {
  primary_->answer("GET", "/v1/user/profile", Answer::json(R"({"ok":true,"data":{"id":1}})"));
  primary_->answer("POST", "/v1/auth/pair", Answer::json(R"({"ok":true,"data":{"token":"t","user":{"id":1}}})"));
  auto client = make_client();
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; !done.load(); ++i) {
      client->set_token(i % 3 == 0 ? std::nullopt : std::optional<std::string>("tok-" + std::to_string(i % 3)));
      client->set_language(i % 2 == 0 ? "en" : "ru");
      client->set_device_id(i % 2 == 0 ? std::nullopt : std::optional<std::string>("dev"));
      (void)client->token();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 15; ++i) {
        const bool ok = w % 2 == 0 ? bool(client->profile()) : bool(client->auth_pair("1", "DESK"));
        if (!ok) ++failures;
      }
    });
  }
  for (auto& t : workers) t.join();
  done = true;
  setter.join();
  EXPECT_EQ(failures.load(), 0);

  const std::set<std::string> allowed = {"Bearer tok-1", "Bearer tok-2"};
  const auto sent = primary_->requests();
  ASSERT_EQ(sent.size(), 60u);
  for (const auto& r : sent) {
    const std::string* auth = r.header("Authorization");
    if (r.method == "POST") {
      EXPECT_EQ(auth, nullptr);
    }
    if (auth != nullptr) {
      EXPECT_TRUE(allowed.contains(*auth)) << *auth;
    }
    const std::string* lang = r.header("Accept-Language");
    ASSERT_NE(lang, nullptr);
    EXPECT_TRUE(*lang == "en" || *lang == "ru") << *lang;
  }
}

}  // namespace
}  // namespace tw_api::testing
