// How an answer of the service becomes a record or an ApiError, status and body as the
// fake sends them over TLS.
#include <string>
#include <vector>

#include "client_fixture.h"
#include "tw_api/client/read_answer.h"

namespace tw_api::testing {
namespace {

// 300 characters of one-, two-, three- and four-byte UTF-8, and its first 200.
std::string mixed_text(std::size_t chars) {
  // One round of four pieces is 10 bytes, so 200 characters are 500 bytes. A cut after 200 bytes
  // would leave only 80 characters, which is how counting bytes instead of characters would show.
  static const char* kPieces[] = {"a", "\xD0\xB6", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::string out;
  // The pieces repeat from the start, so a shorter text is always the beginning of a longer one
  // and can serve as its expected cut.
  for (std::size_t i = 0; i < chars; ++i) out += kPieces[i % 4];
  return out;
}

// The display text is compared whole, with the prefix that tells the kind of error: "HTTP 502: ",
// "bad response: " or "network error: ".
struct MappingCase {
  std::string name;
  Answer answer;
  std::string display;  // empty: the call succeeds
};

using MappingTest = ClientFixture;

TEST_F(MappingTest, StatusAndBodyGiveTheRecordOrTheErrorText) {
  const std::string not_json = "Service temporarily unavailable";
  // The reader's own message for the same body is the expected text, so its wording is not
  // repeated here. The next check only makes sure that it names a position.
  const std::string reader_text = Envelope<User>::from_json(not_json).error().text();
  ASSERT_NE(reader_text.find(" at line 1 column "), std::string::npos) << reader_text;

  // Leads to the same path on the fallback, so a redirect that was followed would show in that
  // fake's request count at the end.
  Answer redirect = Answer::text("", 302);
  redirect.headers.emplace_back("Location", fallback_->base_url() + "/v1/user/profile");

  // Columns count from 1. In the case with trailing text the envelope ends at column 27, a space
  // follows, and the x at 29 is reported. In the case without an id, column 31 is the brace that
  // closes data, where the missing field is noticed. For error statuses a string in the error
  // member wins, then the trimmed body cut at 200 characters; an HTML or blank body leaves only
  // the status.
  const std::vector<MappingCase> cases = {
      {"2xx with data", Answer::json(R"({"ok":true,"data":{"id":7,"email":"a@example.com"}})"), ""},
      {"201 counts as success", Answer::json(R"({"ok":true,"data":{"id":7}})", 201), ""},
      {"ok alone", Answer::json(R"({"ok":true})"), "HTTP 200: Request failed"},
      {"ok with null data", Answer::json(R"({"ok":true,"data":null})"), "HTTP 200: Request failed"},
      {"refusal in a 2xx", Answer::json(R"({"ok":false,"error":"Plan expired"})"), "HTTP 200: Plan expired"},
      {"data without ok", Answer::json(R"({"data":{"id":7}})"), "HTTP 200: Request failed"},
      {"2xx not JSON, with its position", Answer::text(not_json, 200), "bad response: " + reader_text},
      {"2xx with text after the envelope", Answer::json(R"({"ok":true,"data":{"id":1}} x)"),
       "bad response: trailing characters at line 1 column 29"},
      {"2xx envelope whose data is no User", Answer::json(R"({"ok":true,"data":{"email":"x"}})"),
       "bad response: missing field `id` at line 1 column 31"},
      {"HTML 502", Answer::text("<html><body><h1>502 Bad Gateway</h1></body></html>", 502, "text/html"),
       "HTTP 502: HTTP 502"},
      {"plain text cut at 200 characters", Answer::text("  \n" + mixed_text(300) + "\n ", 500),
       "HTTP 500: " + mixed_text(200)},
      {"short plain text kept whole", Answer::text(" upstream down ", 503), "HTTP 503: upstream down"},
      {"error member of a 400", Answer::json(R"({"error":"bad"})", 400), "HTTP 400: bad"},
      {"error text kept as it is", Answer::json(R"({"ok":false,"error":"  Spaced <b>  "})", 422),
       "HTTP 422:   Spaced <b>  "},
      {"null error: the body is the message", Answer::json(R"({"ok":false,"error":null})", 401),
       R"(HTTP 401: {"ok":false,"error":null})"},
      {"empty body", Answer::text("", 503), "HTTP 503: HTTP 503"},
      {"a redirect is not followed", redirect, "HTTP 302: HTTP 302"},
      {"white space only", Answer::text(" \r\n\t ", 404), "HTTP 404: HTTP 404"},
      {"not UTF-8 is a failure to read", Answer::text("caf\xE9", 200), "network error: stream did not contain valid UTF-8"},
  };

  // One host only: the case that ends as a network error would otherwise move on to the fallback
  // and hide its text.
  auto client = make_client({primary_->base_url()});
  for (const auto& c : cases) {
    // Each round scripts the same path anew, so the answer has to be set right before its call.
    primary_->answer("GET", "/v1/user/profile", c.answer);
    auto r = client->profile();
    if (c.display.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().display();
      EXPECT_EQ(r->id, 7) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().display(), c.display) << c.name;
    }
  }
  // One request per case, so no answer made the client ask again.
  EXPECT_EQ(primary_->request_count(), cases.size());
  EXPECT_EQ(fallback_->request_count(), 0u);
}

TEST_F(MappingTest, ErrorKindsCarryTheirParts) {
  auto client = make_client({primary_->base_url()});
  primary_->answer("GET", "/v1/user/profile", Answer::json(R"({"ok":false,"error":"Unauthorized"})", 401));
  auto unauthorized = client->profile();
  ASSERT_FALSE(unauthorized);
  // Compares the error as a value, against one built from the status and the message, and not
  // through its display text.
  EXPECT_EQ(unauthorized.error(), client::ApiError::http(401, "Unauthorized"));
  primary_->answer("GET", "/v1/user/profile", Answer::text("nope", 200));
  auto bad = client->profile();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, client::ApiError::Kind::BadResponse);
}

// The type of data does not matter, so {}, 0 and false all pass. Null and a missing member fail
// alike, and ok false is a refusal even when data is present.
TEST_F(MappingTest, PayloadLessCallsNeedOkAndNonNullData) {
  struct AckCase {
    std::string body;
    std::string display;
  };
  const std::vector<AckCase> cases = {
      {R"({"ok":true,"data":{}})", ""},
      {R"({"ok":true,"data":0})", ""},
      {R"({"ok":true,"data":false})", ""},
      {R"({"ok":true,"data":null})", "HTTP 200: Request failed"},
      {R"({"ok":true})", "HTTP 200: Request failed"},
      {R"({"ok":false,"data":{},"error":"queue full"})", "HTTP 200: queue full"},
  };
  auto client = make_client({primary_->base_url()});
  for (const auto& c : cases) {
    primary_->answer("POST", "/v1/events", Answer::json(c.body));
    // What is sent plays no part here, so an empty array will do.
    auto r = client->post_events(tw::json::Value::Array{});
    if (c.display.empty()) {
      EXPECT_TRUE(r) << c.body << ": " << r.error().display();
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().display(), c.display) << c.body;
    }
  }
}

// Success is logged at DEBUG and failure at WARN with the error's display text.
TEST_F(MappingTest, TheRequestLogNamesMethodPathAndOutcome) {
  auto client = make_client({primary_->base_url()});
  primary_->answer("GET", "/v1/connect", Answer::json(R"({"ok":true,"data":{"vless_uuid":"u"}})"));
  primary_->answer("POST", "/v1/billing/redeem", Answer::json(R"({"error":"Code already used"})", 409));
  ASSERT_TRUE(client->connect("DE"));
  ASSERT_FALSE(client->redeem("GIFT"));
  // The whole log is compared, so an additional line or another order would fail too. The redeem
  // code is in the request body and must not turn up in the line.
  EXPECT_EQ(log_->take(), (std::vector<std::string>{
                              "DEBUG GET /v1/connect?country=DE ok",
                              "WARN POST /v1/billing/redeem failed: HTTP 409: Code already used",
                          }));
}

}  // namespace
}  // namespace tw_api::testing
