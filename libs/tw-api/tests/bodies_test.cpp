#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "read_cases.h"
#include "tw/log.h"
#include "tw/testing/replace_log.h"
#include "tw_api/client/send_body.h"
#include "tw_api/records/bodies.h"

namespace {

using namespace tw_api;
using tw_api::client::Header;
using tw_api::client::Request;
using tw_api::client::Response;

struct BodyCase {
  std::string name;
  std::string written;
  std::string expected;
};

TEST(RequestBodies, GoldenBytes) {
  const LoginBody login{.email = "a@example.com", .password = "p\"w", .device_name = "DESK (Windows)"};
  LoginBody login_with_id = login;
  login_with_id.device_id = "d-1";

  std::vector<BodyCase> cases = {
      {"login without device id", tw::json::to_json_indented(login),
       "{\n  \"email\": \"a@example.com\",\n  \"password\": \"p\\\"w\",\n  \"device_name\": \"DESK (Windows)\",\n"
       "  \"platform\": \"windows\"\n}"},
      {"login with device id", tw::json::to_json_indented(login_with_id),
       "{\n  \"email\": \"a@example.com\",\n  \"password\": \"p\\\"w\",\n  \"device_id\": \"d-1\",\n"
       "  \"device_name\": \"DESK (Windows)\",\n  \"platform\": \"windows\"\n}"},
      {"pair", tw::json::to_json_indented(PairBody{.code = "483920", .device_name = "Windows desktop"}),
       "{\n  \"code\": \"483920\",\n  \"device_name\": \"Windows desktop\",\n  \"platform\": \"windows\"\n}"},
      {"pair with device id",
       tw::json::to_json_indented(PairBody{.code = "", .device_id = "", .device_name = ""}),
       "{\n  \"code\": \"\",\n  \"device_id\": \"\",\n  \"device_name\": \"\",\n  \"platform\": \"windows\"\n}"},
      {"desktop", tw::json::to_json_indented(DesktopBody{.grant = "g", .verifier = "v", .device_id = "d", .device_name = "n"}),
       "{\n  \"grant\": \"g\",\n  \"verifier\": \"v\",\n  \"device_id\": \"d\",\n  \"device_name\": \"n\",\n"
       "  \"platform\": \"windows\"\n}"},
      {"checkout", tw::json::to_json_indented(CheckoutBody{.plan_slug = "premium", .payment_method = "trial", .country_code = ""}),
       "{\n  \"plan_slug\": \"premium\",\n  \"payment_method\": \"trial\",\n  \"country_code\": \"\"\n}"},
      {"ticket",
       tw::json::to_json_indented(TicketBody{.subject = "Нет связи", .category = "connection", .message = "a\nb\tc",
                                             .device_name = "DESK (Windows)", .app_version = "0.4.21"}),
       "{\n  \"subject\": \"Нет связи\",\n  \"category\": \"connection\",\n  \"message\": \"a\\nb\\tc\",\n"
       "  \"device_name\": \"DESK (Windows)\",\n  \"app_version\": \"0.4.21\",\n  \"os_name\": \"windows\",\n"
       "  \"os_version\": \"\"\n}"},
      {"ticket reply: message before slug", tw::json::to_json_indented(ticket_reply_body("thanks", "a1")),
       "{\n  \"message\": \"thanks\",\n  \"slug\": \"a1\"\n}"},
      {"redeem", tw::json::to_json_indented(redeem_body("GIFT-1")), "{\n  \"code\": \"GIFT-1\"\n}"},
      {"remove device above 2^31", tw::json::to_json_indented(remove_device_body(4294967298)),
       "{\n  \"id\": 4294967298\n}"},
      {"remove device negative", tw::json::to_json_indented(remove_device_body(-3)), "{\n  \"id\": -3\n}"},
      {"pair-code and link", tw::json::to_json_indented(empty_body()), "{}"},
      {"escapes", tw::json::to_json_indented(redeem_body(tw_api::testing::tricky_text())),
       "{\n  \"code\": \"" + tw_api::testing::tricky_escaped() + "\"\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(RequestBodies, NestedFreeValuesIndentByLevel) {
  tw::json::Value event = tw::json::Value::object();
  event.set("z", tw::json::Value::Array{1, tw::json::Value::object(), tw::json::Value::Array{}});
  event.set("a", tw::json::Value::Object{{"k", true}, {"b", nullptr}});
  EXPECT_EQ(tw::json::to_json_indented(event),
            "{\n  \"a\": {\n    \"b\": null,\n    \"k\": true\n  },\n  \"z\": [\n    1,\n    {},\n    []\n  ]\n}");

  tw::json::Value numbers = tw::json::Value::object();
  numbers.set("f", 0.1);
  numbers.set("inf", std::numeric_limits<double>::infinity());
  numbers.set("neg", std::int64_t{-9223372036854775807 - 1});
  EXPECT_EQ(tw::json::to_json_indented(numbers),
            "{\n  \"f\": 0.1,\n  \"inf\": null,\n  \"neg\": -9223372036854775808\n}");
}

// Records what the HTTP layer was handed.
class RecordingSender : public client::Sender {
 public:
  explicit RecordingSender(tw::Result<Response> answer) : answer_(std::move(answer)) {}
  tw::Result<Response> send(Request request) override {
    sent.push_back(std::move(request));
    return answer_;
  }
  std::vector<Request> sent;

 private:
  tw::Result<Response> answer_;
};

class LineCapture : public tw::log::Sink {
 public:
  explicit LineCapture(std::vector<std::string>& lines) : lines_(lines) {}
  void write(const tw::log::Record& r) override { lines_.emplace_back(r.message); }

 private:
  std::vector<std::string>& lines_;
};

Request prepared() {
  return {.url = "https://api.example.test/api/v1/auth/login",
          .headers = {{"X-Platform", "windows"}, {"Accept", "application/json"}}};
}

TEST(SendBody, WritesTheBodyAndContentTypeAndHandsBackTheAnswer) {
  RecordingSender sender(Response{.status = 200, .body = R"({"ok":true})"});
  const LoginBody body{.email = "e", .password = "secret-pw", .device_name = "n"};
  auto r = client::send_login_body(sender, prepared(), body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"ok":true})");
  ASSERT_EQ(sender.sent.size(), 1u);
  const Request& sent = sender.sent[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://api.example.test/api/v1/auth/login");
  EXPECT_EQ(sent.body, tw::json::to_json_indented(body));
  EXPECT_EQ(sent.headers, (std::vector<Header>{{"X-Platform", "windows"},
                                               {"Accept", "application/json"},
                                               {"Content-Type", "application/json; charset=utf-8"}}));
}

TEST(SendBody, EverySenderPutsItsOwnBody) {
  RecordingSender sender(Response{.status = 204});
  ASSERT_TRUE(client::send_pair_body(sender, prepared(), {.code = "1"}));
  ASSERT_TRUE(client::send_desktop_body(sender, prepared(), {.grant = "g", .verifier = "v"}));
  ASSERT_TRUE(client::send_checkout_body(sender, prepared(), {.plan_slug = "s"}));
  ASSERT_TRUE(client::send_ticket_body(sender, prepared(), {.subject = "s"}));
  ASSERT_TRUE(client::send_json_value(sender, prepared(), empty_body()));
  ASSERT_EQ(sender.sent.size(), 5u);
  EXPECT_EQ(sender.sent[0].body, tw::json::to_json_indented(PairBody{.code = "1"}));
  EXPECT_EQ(sender.sent[1].body, tw::json::to_json_indented(DesktopBody{.grant = "g", .verifier = "v"}));
  EXPECT_EQ(sender.sent[2].body, tw::json::to_json_indented(CheckoutBody{.plan_slug = "s"}));
  EXPECT_EQ(sender.sent[3].body, tw::json::to_json_indented(TicketBody{.subject = "s"}));
  EXPECT_EQ(sender.sent[4].body, "{}");
  for (const auto& s : sender.sent) EXPECT_EQ(s.headers.back().value, client::kJsonContentType);
}

TEST(SendBody, AFailureOfSendingIsPassedOnAndNothingIsLogged) {
  std::vector<std::string> lines;
  tw::log::replace_for_tests(std::make_unique<LineCapture>(lines), tw::log::Level::Trace);
  RecordingSender sender(tw::fail(tw::Error("connection refused")));
  auto r = client::send_login_body(sender, prepared(), {.email = "e", .password = "secret-pw"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().report(), "connection refused");
  EXPECT_FALSE(client::send_desktop_body(sender, prepared(), {.grant = "g", .verifier = "secret-verifier"}));
  EXPECT_EQ(sender.sent.size(), 2u);
  EXPECT_TRUE(lines.empty());
  // The debug form of a body, should one ever reach a log line, hides the secrets.
  std::string shown = tw::json::debug(DesktopBody{.grant = "g", .verifier = "secret-verifier"}) +
                      tw::json::debug(LoginBody{.password = "secret-pw"});
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
}

}  // namespace
