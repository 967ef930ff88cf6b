// Every operation of the service API as the fake receives it: method, path and query,
// the Authorization header and the exact body.
#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"

namespace tw_api::testing {
namespace {

// A table of calls is run through one client against a local fake, and each request the fake
// records is compared with the row that caused it. A row holds the call, the expected request and
// the data of the scripted reply; that data is wrapped in a success envelope and registered before
// the first call. The fake keeps its requests in order, so the newest one has to belong to the row
// just run. The other tests use the same fixture for sign-in without a device id, connection
// reuse, parallel calls and a cleared token.
struct Operation {
  std::string name;
  std::function<bool(client::ApiClient&)> call;  // true when the call succeeded
  std::string method;
  std::string target;  // after the base URL's "/api"
  // The client holds a token for the whole table, so false means the operation must leave the
  // header out although a token is there.
  bool authorized;
  std::string body;    // exact; empty for a GET
  // Goes unquoted into the envelope's data member, so it must be valid JSON. The default is enough
  // for replies that parse without any member; rows whose record needs one, such as a ticket's
  // slug, bring their own.
  std::string data = "{}";
  bool adblock = false;  // its own header set, and no request log line
};

const std::string kToken = "tok-3f9a";

std::vector<Operation> all_operations() {
  // The lambda below captures this value by copy because the returned table outlives this
  // function. The members are set event first, yet the expected body has country first, so that
  // text must not be written in the order of the set calls.
  tw::json::Value events = tw::json::Value::object();
  events.set("event", "connect_started");
  events.set("country", "DE");
  // Some arguments are picked for their edges. The id 4294967298 is 2^32 + 2, so a cut to 32 bits
  // would send 2. In the list name "ru direct/ü" the space becomes %20, the slash %2F and the two
  // UTF-8 bytes of ü %C3%BC. The two plans rows share method and path and differ only in the
  // query, so they must script the same data.
  return {
      {"check_update", [](auto& c) { return bool(c.check_update(421)); }, "GET",
       "/v1/app/update?platform=windows&version_code=421", false, ""},
      {"post_events", [events](auto& c) { return bool(c.post_events(events)); }, "POST", "/v1/events", true,
       "{\n  \"country\": \"DE\",\n  \"event\": \"connect_started\"\n}"},
      {"fetch_adblock_list", [](auto& c) { return bool(c.fetch_adblock_list(std::nullopt)); }, "GET",
       "/v1/routing/adblock", false, "", "{}", true},
      {"create_ticket",
       [](auto& c) {
         // The quote inside the message must arrive escaped. The row sets no os_name or
         // os_version, yet both belong in the exact body, the second as an empty string rather
         // than left out.
         return bool(c.create_ticket(TicketBody{.subject = "No link", .category = "connection", .message = "a\"b",
                                                .device_name = "DESK", .app_version = "0.4.21"}));
       },
       "POST", "/v1/support/tickets", true,
       "{\n  \"subject\": \"No link\",\n  \"category\": \"connection\",\n  \"message\": \"a\\\"b\",\n"
       "  \"device_name\": \"DESK\",\n  \"app_version\": \"0.4.21\",\n  \"os_name\": \"windows\",\n"
       "  \"os_version\": \"\"\n}",
       R"({"ticket":{"slug":"t1"}})"},
      {"auth_desktop", [](auto& c) { return bool(c.auth_desktop("g-1", "v-1", "DESK")); }, "POST", "/v1/auth/desktop",
       false,
       "{\n  \"grant\": \"g-1\",\n  \"verifier\": \"v-1\",\n  \"device_id\": \"dev-9\",\n  \"device_name\": \"DESK\",\n"
       "  \"platform\": \"windows\"\n}",
       R"({"token":"new","user":{"id":1}})"},
      {"remove_device", [](auto& c) { return bool(c.remove_device(4294967298)); }, "POST", "/v1/user/devices/remove",
       true, "{\n  \"id\": 4294967298\n}"},
      {"routing_rules", [](auto& c) { return bool(c.routing_rules("ru direct/ü")); }, "GET",
       "/v1/routing/rules?list=ru%20direct%2F%C3%BC", false, "", R"({"lists":[]})"},
      {"create_pair_code", [](auto& c) { return bool(c.create_pair_code()); }, "POST", "/v1/user/devices/pair-code",
       true, "{}"},
      {"auth_pair", [](auto& c) { return bool(c.auth_pair("483920", "DESK")); }, "POST", "/v1/auth/pair", false,
       "{\n  \"code\": \"483920\",\n  \"device_id\": \"dev-9\",\n  \"device_name\": \"DESK\",\n"
       "  \"platform\": \"windows\"\n}",
       R"({"token":"new","user":{"id":1}})"},
      {"login", [](auto& c) { return bool(c.login("a@example.com", "pw", "DESK")); }, "POST", "/v1/auth/login", false,
       "{\n  \"email\": \"a@example.com\",\n  \"password\": \"pw\",\n  \"device_id\": \"dev-9\",\n"
       "  \"device_name\": \"DESK\",\n  \"platform\": \"windows\"\n}",
       R"({"token":"new","user":{"id":1}})"},
      {"plans without a country", [](auto& c) { return bool(c.plans("")); }, "GET",
       "/v1/billing/plans?platform=windows&multiplan=1", true, ""},
      {"plans with a country", [](auto& c) { return bool(c.plans("DE")); }, "GET",
       "/v1/billing/plans?platform=windows&multiplan=1&country=DE", true, ""},
      {"reply_ticket", [](auto& c) { return bool(c.reply_ticket("t1", "thanks")); }, "POST",
       "/v1/support/ticket/reply", true, "{\n  \"message\": \"thanks\",\n  \"slug\": \"t1\"\n}",
       R"({"ticket":{"slug":"t1"},"messages":[]})"},
      {"redeem", [](auto& c) { return bool(c.redeem("GIFT-1")); }, "POST", "/v1/billing/redeem", true,
       "{\n  \"code\": \"GIFT-1\"\n}"},
      {"user_status", [](auto& c) { return bool(c.user_status()); }, "GET", "/v1/user/status", true, ""},
      {"ticket", [](auto& c) { return bool(c.ticket("t 1&x")); }, "GET", "/v1/support/ticket?slug=t%201%26x", true, "",
       R"({"ticket":{"slug":"t1"}})"},
      {"connect", [](auto& c) { return bool(c.connect("D E")); }, "GET", "/v1/connect?country=D%20E", true, "",
       R"({"vless_uuid":"u-1"})"},
      {"devices", [](auto& c) { return bool(c.devices()); }, "GET", "/v1/user/devices", true, ""},
      {"profile", [](auto& c) { return bool(c.profile()); }, "GET", "/v1/user/profile", true, "", R"({"id":5})"},
      {"servers", [](auto& c) { return bool(c.servers()); }, "GET", "/v1/servers", true, ""},
      {"tickets", [](auto& c) { return bool(c.tickets()); }, "GET", "/v1/support/tickets", true, ""},
      {"checkout", [](auto& c) { return bool(c.checkout("premium", "card", "")); }, "POST", "/v1/billing/checkout",
       true, "{\n  \"plan_slug\": \"premium\",\n  \"payment_method\": \"card\",\n  \"country_code\": \"\"\n}",
       R"({"redirect_url":"https://pay.example/x"})"},
      {"register", [](auto& c) { return bool(c.register_account("b@example.com", "pw2", "DESK")); }, "POST",
       "/v1/auth/register", false,
       "{\n  \"email\": \"b@example.com\",\n  \"password\": \"pw2\",\n  \"device_id\": \"dev-9\",\n"
       "  \"device_name\": \"DESK\",\n  \"platform\": \"windows\"\n}",
       R"({"token":"new","user":{"id":1}})"},
      {"countries", [](auto& c) { return bool(c.countries()); }, "GET", "/v1/countries", true, ""},
      {"happ_link", [](auto& c) { return bool(c.happ_link()); }, "POST", "/v1/user/devices/happ-link", true, "{}",
       R"({"url":"happ://x"})"},
      {"referrals", [](auto& c) { return bool(c.referrals()); }, "GET", "/v1/referrals", true, ""},
  };
}

// Answers are registered without the query. With no '?' find gives npos and substr returns the
// whole target; "/v1/connect?country=D%20E" becomes "/v1/connect".
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

using EndpointsTest = ClientFixture;

TEST_F(EndpointsTest, EveryOperationSendsItsMethodPathHeadersAndBody) {
  auto client = make_client();
  // These three values show up in the checks: the token in the authorized rows, the language in
  // Accept-Language and the device id inside the sign-in, pairing and registration bodies.
  client->set_token(kToken);
  client->set_language("ru");
  client->set_device_id("dev-9");
  const auto ops = all_operations();
  for (const auto& op : ops) {
    primary_->answer(op.method, path_of(op.target), Answer::json(R"({"ok":true,"data":)" + op.data + "}"));
  }

  // Index of the next request to look at, which is also the number of requests checked so far.
  std::size_t seen = 0;
  for (const auto& op : ops) {
    SCOPED_TRACE(op.name);
    EXPECT_TRUE(op.call(*client));
    const auto sent = primary_->requests();
    // Exactly one new request per call: a repeated or an additional one fails here. It must be an
    // ASSERT, since the next line would read past the end if nothing had arrived.
    ASSERT_EQ(sent.size(), seen + 1);
    const auto& r = sent[seen++];
    EXPECT_EQ(r.method, op.method);
    EXPECT_EQ(r.target, "/api" + op.target);
    EXPECT_EQ(r.body, op.body);
    const std::string* auth = r.header("Authorization");
    if (op.authorized) {
      ASSERT_NE(auth, nullptr);
      EXPECT_EQ(*auth, "Bearer " + kToken);
    } else {
      EXPECT_EQ(auth, nullptr);
    }
    // A missing header turns into a marker text, so presence, absence and value are all checked by
    // one comparison without a null test.
    auto header = [&](const char* name) { return r.header(name) ? *r.header(name) : std::string("<none>"); };
    EXPECT_EQ(header("X-Platform"), "windows");
    EXPECT_EQ(header("X-App-Version"), "0.4.21");
    EXPECT_EQ(header("Accept-Language"), op.adblock ? "<none>" : "ru");
    EXPECT_EQ(header("Accept"), op.adblock ? "<none>" : "application/json");
    EXPECT_EQ(header("User-Agent"), "Tarnwell-Desktop/0.4.21 (windows)");
    // libcurl can add an Expect header to a POST by itself; no request may carry one.
    EXPECT_EQ(header("Expect"), "<none>");
    EXPECT_EQ(header("Content-Type"), op.method == "POST" ? "application/json; charset=utf-8" : "<none>");
    // The log line has the target with its query but without the "/api" of the base URL. For the
    // adblock row the comparison is turned round: the line must be missing.
    EXPECT_EQ(log_->has("DEBUG " + op.method + " " + op.target + " ok"), !op.adblock);
  }
  // The primary answered every call, so the second host must not have been asked at all.
  EXPECT_EQ(fallback_->request_count(), 0u);
}

// No set_device_id here: the body must lack the device_id member altogether, not carry an empty
// one. The token set below proves that a sign-in ignores a token the client already has.
TEST_F(EndpointsTest, SignInWithoutADeviceIdLeavesTheMemberOutAndSendsNoToken) {
  auto client = make_client();
  client->set_token(kToken);
  primary_->answer("POST", "/v1/auth/login", Answer::json(R"({"ok":true,"data":{"token":"t2","user":{"id":3,"email":"a@example.com"}}})"));
  auto r = client->login("a@example.com", "pw", "DESK");
  // Stops before the result is read, since r holds a record only when the call succeeded.
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->token, "t2");
  EXPECT_EQ(r->user.email, "a@example.com");
  EXPECT_EQ(client->token(), kToken);  // storing the new one is the caller's task
  const auto sent = primary_->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), nullptr);
  EXPECT_EQ(sent[0].body,
            "{\n  \"email\": \"a@example.com\",\n  \"password\": \"pw\",\n  \"device_name\": \"DESK\",\n"
            "  \"platform\": \"windows\"\n}");
}

// The port at the client's end identifies the TCP connection: a new connection made right after
// the last would come from another port. A POST stands between two GETs, so the change of method
// must not break the reuse either.
TEST_F(EndpointsTest, RequestsOneAfterAnotherShareOneConnection) {
  auto client = make_client();
  primary_->answer("GET", "/v1/servers", Answer::json(R"({"ok":true,"data":{"servers":[]}})"));
  primary_->answer("POST", "/v1/billing/redeem", Answer::json(R"({"ok":true,"data":{}})"));
  ASSERT_TRUE(client->servers());
  ASSERT_TRUE(client->redeem("A"));
  ASSERT_TRUE(client->servers());
  const auto sent = primary_->requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].remote_port, sent[1].remote_port);
  EXPECT_EQ(sent[1].remote_port, sent[2].remote_port);
}

// The backend runs API calls side by side on its blocking pool. Each answer here closes its
// connection, so every call makes a new TLS connection while others are mid-handshake on
// other threads; nothing of one connection's TLS state may be touched by another (the
// sanitizer builds watch this), and every call gets its answer.
TEST_F(EndpointsTest, CallsOnSeveralThreadsEachOnANewConnection) {
  // All threads share this one client and its agent; a client per thread would not test what they
  // have in common.
  auto client = make_client();
  Answer closing = Answer::json(R"({"ok":true,"data":{"servers":[]}})");
  closing.headers.emplace_back("Connection", "close");
  primary_->answer("GET", "/v1/servers", closing);
  // 6 threads with 8 calls each make 48 requests, few enough for one run and enough for handshakes
  // to overlap.
  constexpr int kThreads = 6, kCalls = 8;
  // The threads only count, and the check is made after the join. The counter is atomic because
  // several threads may raise it at once.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i)
        if (!client->servers()) ++failures;
    });
  // The joins must come before the failures and the recorded requests are read, or calls could
  // still be running.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const auto sent = primary_->requests();
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kThreads * kCalls));
  // A set drops duplicates, so a connection used for two requests would leave fewer than 48 ports.
  std::set<int> ports;
  for (const auto& r : sent) ports.insert(r.remote_port);
  EXPECT_EQ(ports.size(), sent.size());  // one connection per call
}

// Covers both ways to have no token: never set, and set then cleared. The second call would show a
// header left over from the token "t".
TEST_F(EndpointsTest, WithoutATokenNoAuthorizationIsSentAndTheLanguageStartsAsEn) {
  auto client = make_client();
  primary_->answer("GET", "/v1/servers", Answer::json(R"({"ok":true,"data":{"servers":[]}})"));
  ASSERT_TRUE(client->servers());
  client->set_token("t");
  client->set_token(std::nullopt);
  ASSERT_TRUE(client->servers());
  const auto sent = primary_->requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("Authorization"), nullptr);
    // Must hold before the pointer is read in the next line.
    ASSERT_NE(r.header("Accept-Language"), nullptr);
    EXPECT_EQ(*r.header("Accept-Language"), "en");
  }
}

}  // namespace
}  // namespace tw_api::testing
