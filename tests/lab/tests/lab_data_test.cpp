// The lab's account and its internet answers, without namespaces: what the walk relies on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internet.h"
#include "lab_data.h"
#include "tw_api/client/read_answer.h"
#include "tw_api/records/billing.h"
#include "tw_api/records/devices.h"
#include "tw_api/records/status.h"
#include "tw_api/records/support.h"

namespace {

using fake_service::LoggedRequest;

// Builds the request the handlers are given directly, with no server in between. Without a token
// no Authorization header is added at all, which is how the tests reach the 401 of a caller who
// never signed in. A query string stays part of the target.
LoggedRequest request(std::string target, std::string body = {}, std::optional<std::string> token = std::nullopt) {
  LoggedRequest r;
  r.target = std::move(target);
  r.body = std::move(body);
  if (token) r.headers.emplace_back("Authorization", "Bearer " + *token);
  return r;
}

// Two countries that share a node: DE lists .10 then .11, NL lists .11 alone. Other countries are
// left out on purpose of the table, so the connect test can ask for FR and expect 404.
std::unique_ptr<tw_lab::LabAccount> account() {
  auto a = tw_lab::LabAccount::create(TW_FIXTURES_DIR, {{"DE", {{"198.51.100.10", "k1", "6c61"}, {"198.51.100.11", "k2", "6c61"}}},
                                                        {"NL", {{"198.51.100.11", "k2", "6c61"}}}});
  // The streamed report is evaluated when the check fails, so error() is not called on a good
  // result.
  EXPECT_TRUE(a) << a.error().report();
  return std::move(*a);
}

// Signs in with the right e-mail and password and returns data.token of the answer. The other
// tests get their valid token here, since a made-up one is refused.
std::string sign_in(tw_lab::LabAccount& a) {
  const auto answer =
      a.login(request("/api/v1/auth/login", R"({"email":"lab@tarnwell.test","password":"lab-password","device_id":"d"})"));
  EXPECT_EQ(answer.status, 200) << answer.body;
  return nlohmann::json::parse(answer.body)["data"]["token"].get<std::string>();
}

TEST(LabAccount, SignInChecksTheEmailAndPassword) {
  auto a = account();
  // A readable body with a wrong e-mail or password is 401; a body that lacks the password or is
  // not JSON is 422. The second row is one letter short, so a prefix of the password must not
  // match.
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {R"({"email":"lab@tarnwell.test","password":"lab-password"})", 200},
      {R"({"email":"lab@tarnwell.test","password":"lab-passwor"})", 401},
      {R"({"email":"other@tarnwell.test","password":"lab-password"})", 401},
      {R"({"email":"lab@tarnwell.test"})", 422},
      {R"(not json)", 422},
  };
  for (const auto& c : cases) {
    const auto answer = a->login(request("/api/v1/auth/login", c.body));
    EXPECT_EQ(answer.status, c.status) << c.body;
    if (c.status != 200) {
      // Searches the whole body, so a refusal may not carry even an empty token field.
      EXPECT_EQ(answer.body.find("token"), std::string::npos) << c.body;
    }
  }
  // Every successful sign-in gets a token of its own.
  EXPECT_NE(sign_in(*a), sign_in(*a));
}

TEST(LabAccount, ConnectNeedsAGivenTokenAndNamesTheCountrysNodesInOrder) {
  auto a = account();
  EXPECT_EQ(a->connect(request("/api/v1/connect?country=DE")).status, 401);
  // A well-formed Bearer header is not enough: nobody has signed in on this account yet, so no
  // token has been given out.
  EXPECT_EQ(a->connect(request("/api/v1/connect?country=DE", {}, "lab-token-99")).status, 401);
  const std::string token = sign_in(*a);
  const auto de = a->connect(request("/api/v1/connect?country=DE", {}, token));
  ASSERT_EQ(de.status, 200);
  const auto data = nlohmann::json::parse(de.body)["data"];
  ASSERT_EQ(data["servers"].size(), 2u);
  // The order must be the one passed to create(), because the client tries the first server first
  // and the walk's failover step depends on it.
  EXPECT_EQ(data["servers"][0]["hostname"], "198.51.100.10");
  EXPECT_EQ(data["servers"][1]["hostname"], "198.51.100.11");
  EXPECT_EQ(data["servers"][1]["vless_config"]["public_key"], "k2");
  EXPECT_EQ(data["vless_uuid"], tw_lab::kUuid);
  // The token is valid here, so the 404 comes from the country missing in the table.
  EXPECT_EQ(a->connect(request("/api/v1/connect?country=FR", {}, token)).status, 404);
  // A fixture document behind the same check.
  EXPECT_EQ(a->authorized(request("/api/v1/user/status"), "{}").status, 401);
  // authorized() wraps the given document as the data of an ok envelope. The comparison is on the
  // exact text, so key order and spacing count too.
  EXPECT_EQ(a->authorized(request("/api/v1/user/status", {}, token), "{}").body, R"({"ok":true,"data":{}})");
}

// What the client's own reader makes of an answer.
template <class T>
tw_api::client::ApiResult<T> read_as(const fake_service::Answer& answer) {
  // Carries the lab's status and body into the client's own response type and parses them with
  // read_envelope, so a lab answer whose shape the client cannot read fails the test.
  tw_api::client::Response r;
  r.status = static_cast<std::uint16_t>(answer.status);
  r.body = answer.body;
  return tw_api::client::read_envelope<T>(tw::Result<tw_api::client::Response>(std::move(r)));
}

using Handler = fake_service::Answer (tw_lab::LabAccount::*)(const LoggedRequest&);

// Every write the screens make needs a token the lab gave out.
TEST(LabAccount, WritesNeedAGivenToken) {
  auto a = account();
  const struct {
    const char* what;
    // A pointer to member lets one table drive different handlers; all of them take a request and
    // return an answer.
    Handler handler;
    const char* body;
  } cases[] = {
      {"redeem", &tw_lab::LabAccount::redeem, R"({"code":"LAB-30-DAYS"})"},
      {"remove device", &tw_lab::LabAccount::remove_device, R"({"id":28})"},
      {"sign-in code", &tw_lab::LabAccount::pair_code, "{}"},
      {"Happ link", &tw_lab::LabAccount::happ_link, "{}"},
      {"reply", &tw_lab::LabAccount::reply, R"({"message":"hi","slug":"a1"})"},
      {"new request", &tw_lab::LabAccount::create_ticket,
       R"({"subject":"s","category":"other","message":"m","device_name":"d","app_version":"1","os_name":"windows","os_version":""})"},
  };
  for (const auto& c : cases) {
    // The handler is called directly, so the target is a mere placeholder. The bodies are ones a
    // signed-in caller could send, which leaves the token as the reason for the 401.
    EXPECT_EQ(((*a).*c.handler)(request("/api/v1/x", c.body)).status, 401) << c.what;
    EXPECT_EQ(((*a).*c.handler)(request("/api/v1/x", c.body, "lab-token-99")).status, 401) << c.what;
  }
  // Refused writes changed nothing.
  const std::string token = sign_in(*a);
  auto list = read_as<tw_api::DevicesResponse>(a->devices(request("/api/v1/user/devices", {}, token)));
  ASSERT_TRUE(list) << list.error().display();
  // Four is the full fixture list, so the refused removal of device 28 left it in place.
  EXPECT_EQ(list->devices.size(), 4u);
}

// Redeem takes only the lab's code; removing a device takes it off the list. Rows run in
// order, each seeing what the rows before it did.
TEST(LabAccount, RedeemAndDeviceRemovalAnswerByTheBody) {
  auto a = account();
  const std::string token = sign_in(*a);
  // Named constants, because the loop below compares each row's handler with redeem to pick the
  // target and the extra checks.
  constexpr Handler redeem = &tw_lab::LabAccount::redeem;
  constexpr Handler remove = &tw_lab::LabAccount::remove_device;
  const struct {
    Handler handler;
    const char* body;
    int status;
  } cases[] = {
      {redeem, R"({"code":"LAB-30-DAYS"})", 200},
      {redeem, R"({"code":"LAB-30-DAYS"})", 200},  // again: the lab's code does not run out
      {redeem, R"({"code":"lab-30-days"})", 404},
      {redeem, R"({"code":"OTHER"})", 404},
      {redeem, R"({"code":"  "})", 422},
      {redeem, R"({"code":7})", 422},
      {redeem, "{}", 422},
      {redeem, "not json", 422},
      {remove, R"({"id":28})", 200},
      {remove, R"({"id":28})", 404},  // already gone
      {remove, R"({"id":31})", 422},  // the device that asks
      {remove, R"({"id":999})", 404},
      {remove, R"({"id":"25"})", 422},
      {remove, "{}", 422},
  };
  for (const auto& c : cases) {
    const auto answer = ((*a).*c.handler)(request(c.handler == redeem ? "/api/v1/billing/redeem"
                                                                       : "/api/v1/user/devices/remove",
                                                  c.body, token));
    EXPECT_EQ(answer.status, c.status) << c.body;
    // Removal rows are checked by status here; their effect shows in the device list read after
    // the loop.
    if (c.handler != redeem) continue;
    if (c.status == 200) {
      auto read = read_as<tw_api::RedeemResponse>(answer);
      ASSERT_TRUE(read) << read.error().display();
      EXPECT_EQ(read->plan_slug, "premium");
      EXPECT_EQ(read->duration_days, 30u);
    } else {
      // The client's reader must also see each refusal as an error, not as an empty success.
      EXPECT_FALSE(read_as<tw_api::RedeemResponse>(answer)) << c.body;
    }
  }
  auto list = read_as<tw_api::DevicesResponse>(a->devices(request("/api/v1/user/devices", {}, token)));
  ASSERT_TRUE(list) << list.error().display();
  std::vector<std::int64_t> ids;
  for (const auto& d : list->devices) ids.push_back(d.id);
  // Of 31, 28, 25 and 19 just 28 is gone: 31 was refused as the asking device, and the id "25"
  // sent as a string was not converted to a number. The inner parentheses keep the commas of the
  // braces from splitting the macro's arguments.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{31, 25, 19}));
}

TEST(LabAccount, SignInCodeAndHappLinkAreWhatTheClientReads) {
  auto a = account();
  const std::string token = sign_in(*a);
  auto code = read_as<tw_api::PairCode>(a->pair_code(request("/api/v1/user/devices/pair-code", "{}", token)));
  ASSERT_TRUE(code) << code.error().display();
  EXPECT_EQ(code->code, tw_lab::kPairCode);
  // The lifetime is not pinned to a value; a code that has already expired on arrival would be
  // useless to the client.
  EXPECT_GT(code->expires_in, 0);
  auto link = read_as<tw_api::HappLink>(a->happ_link(request("/api/v1/user/devices/happ-link", "{}", token)));
  ASSERT_TRUE(link) << link.error().display();
  EXPECT_EQ(link->url, tw_lab::kHappLink);
  EXPECT_TRUE(link->url.starts_with("https://"));
}

// A new request goes to the top of the list with its message as the thread; a reply adds to
// the thread it names and comes back as the whole detail.
TEST(LabAccount, NewRequestsAndRepliesChangeTheThreads) {
  auto a = account();
  const std::string token = sign_in(*a);
  // In the raw string \n is a backslash and an n, which JSON decodes to a line break. The thread
  // must later return a real line break, so the text has to survive parsing and writing again.
  const auto made = a->create_ticket(request(
      "/api/v1/support/tickets",
      R"({"subject":"Нет связи","category":"connection","message":"Первая строка\nвторая","device_name":"d",)"
      R"("app_version":"1.0","os_name":"windows","os_version":""})",
      token));
  auto created = read_as<tw_api::CreateTicketResponse>(made);
  ASSERT_TRUE(created) << created.error().display() << " " << made.body;
  // The lab picks the slug, so the steps below use the one returned rather than a fixed value.
  const std::string slug = created->ticket.slug;
  EXPECT_EQ(created->ticket.subject, "Нет связи");
  EXPECT_EQ(created->ticket.status, "open");

  auto list = read_as<tw_api::SupportTicketsResponse>(a->tickets(request("/api/v1/support/tickets", {}, token)));
  ASSERT_TRUE(list) << list.error().display();
  // ASSERT leaves the test here, since front() on an empty list is undefined.
  ASSERT_FALSE(list->tickets.empty());
  EXPECT_EQ(list->tickets.front().slug, slug);

  auto detail = read_as<tw_api::TicketDetailResponse>(
      a->ticket(request("/api/v1/support/ticket?slug=" + slug, {}, token)));
  ASSERT_TRUE(detail) << detail.error().display();
  ASSERT_EQ(detail->messages.size(), 1u);
  EXPECT_EQ(detail->messages[0].text, "Первая строка\nвторая");
  EXPECT_EQ(detail->messages[0].from, "user");

  auto replied = read_as<tw_api::TicketDetailResponse>(
      a->reply(request("/api/v1/support/ticket/reply", R"({"message":"Ещё одно","slug":")" + slug + R"("})", token)));
  ASSERT_TRUE(replied) << replied.error().display();
  ASSERT_EQ(replied->messages.size(), 2u);
  EXPECT_EQ(replied->messages[1].text, "Ещё одно");
  EXPECT_EQ(replied->ticket.slug, slug);
  // The fixture thread is untouched by the reply to another.
  auto fixture = read_as<tw_api::TicketDetailResponse>(a->ticket(request("/api/v1/support/ticket?slug=a1", {}, token)));
  ASSERT_TRUE(fixture) << fixture.error().display();
  EXPECT_EQ(fixture->messages.size(), 2u);

  const struct {
    const char* what;
    Handler handler;
    std::string body;
    int status;
  } refused[] = {
      {"reply to no request", &tw_lab::LabAccount::reply, R"({"message":"x","slug":"zz"})", 404},
      {"empty reply", &tw_lab::LabAccount::reply, R"({"message":" ","slug":"a1"})", 422},
      {"reply without slug", &tw_lab::LabAccount::reply, R"({"message":"x"})", 422},
      {"request without subject", &tw_lab::LabAccount::create_ticket, R"({"category":"other","message":"m"})", 422},
      {"request without message", &tw_lab::LabAccount::create_ticket, R"({"subject":"s","category":"other"})", 422},
  };
  for (const auto& c : refused) {
    // The token is valid in each row, so the status comes from the body: a slug that names no
    // thread is 404, a blank or missing field is 422.
    EXPECT_EQ(((*a).*c.handler)(request("/api/v1/x", c.body, token)).status, c.status) << c.what;
  }
  EXPECT_EQ(a->ticket(request("/api/v1/support/ticket?slug=zz", {}, token)).status, 404);
}

// Builds a DNS query packet by hand: a 12-byte header with id 0x1234 and one question, then the
// name, type and class. Type 1 asks for an IPv4 address. Labels must be 1 to 63 bytes long.
std::vector<std::uint8_t> query(const std::string& name, std::uint16_t type = 1) {
  std::vector<std::uint8_t> q = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  std::size_t start = 0;
  while (start <= name.size()) {
    auto dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<std::uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  // The zero ends the name; type and class follow with the high byte first, so type 28 is written
  // as 0, 28.
  q.insert(q.end(), {0, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1});
  return q;
}

TEST(LabInternet, DnsAnswersTheLabsNamesAndNothingElse) {
  const std::map<std::string, std::string> names = {{"www.lab.test", "203.0.113.80"}};
  // DNS names compare without regard to case, so this must find the lower-case key.
  const auto known = tw_lab::dns_reply(query("WWW.Lab.test"), names);
  // A 12-byte header and a 4-byte address at least, which also makes end() - 4 below valid.
  ASSERT_GE(known.size(), 16u);
  EXPECT_EQ(known[0], 0x12);  // the query's id
  // The low four bits of byte 3 are the response code: 0 is no error, 3 is no such name.
  EXPECT_EQ(known[3] & 0x0f, 0);
  EXPECT_EQ(known[7], 1);  // one answer
  EXPECT_EQ(std::vector<std::uint8_t>(known.end() - 4, known.end()), (std::vector<std::uint8_t>{203, 0, 113, 80}));
  const auto unknown = tw_lab::dns_reply(query("www.example.com"), names);
  ASSERT_GE(unknown.size(), 12u);
  EXPECT_EQ(unknown[3] & 0x0f, 3);
  EXPECT_EQ(unknown[7], 0);
  // The name exists but has no IPv6 address: no error with zero answers. Code 3 here would tell a
  // resolver that the name itself does not exist.
  const auto aaaa = tw_lab::dns_reply(query("www.lab.test", 28), names);
  ASSERT_GE(aaaa.size(), 12u);
  EXPECT_EQ(aaaa[3] & 0x0f, 0);
  EXPECT_EQ(aaaa[7], 0);
  // Not a query, or cut short: no answer at all.
  auto response = query("www.lab.test");
  // The top bit of byte 2 marks a message as a response.
  response[2] |= 0x80;
  EXPECT_TRUE(tw_lab::dns_reply(response, names).empty());
  auto cut = query("www.lab.test");
  // The whole query is 12 + 14 + 4 = 30 bytes; 20 ends just after "lab", before the length of the
  // last label, so a parser must check bounds inside the name.
  cut.resize(20);
  EXPECT_TRUE(tw_lab::dns_reply(cut, names).empty());
}

TEST(LabInternet, TheWebServerAnswersThePageAndTheProbe) {
  const auto page = tw_lab::http_reply("GET / HTTP/1.1\r\nHost: 203.0.113.80\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
  // Nothing may follow the body: the walk compares what curl prints with web_page_body() exactly.
  EXPECT_TRUE(page.ends_with("\r\n\r\n" + tw_lab::web_page_body()));
  EXPECT_TRUE(tw_lab::http_reply("GET /api/v1/ping/ HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(tw_lab::http_reply("GET /other HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404"));
  // Straight from the client's own link, past the tunnel: refused.
  const auto direct = tw_lab::http_reply("GET / HTTP/1.1\r\n\r\n", true);
  EXPECT_TRUE(direct.starts_with("HTTP/1.1 403"));
  // The refusal must not contain the page, or a fetch that went past the tunnel could look like
  // one that went through it.
  EXPECT_EQ(direct.find(tw_lab::web_page_body()), std::string::npos);
}

}  // namespace
