// The lab's account and its internet answers, without namespaces: what the walk relies on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internet.h"
#include "lab_data.h"

namespace {

using fake_service::LoggedRequest;

LoggedRequest request(std::string target, std::string body = {}, std::optional<std::string> token = std::nullopt) {
  LoggedRequest r;
  r.target = std::move(target);
  r.body = std::move(body);
  if (token) r.headers.emplace_back("Authorization", "Bearer " + *token);
  return r;
}

std::unique_ptr<tw_lab::LabAccount> account() {
  auto a = tw_lab::LabAccount::create(TW_FIXTURES_DIR, {{"DE", {{"198.51.100.10", "k1", "6c61"}, {"198.51.100.11", "k2", "6c61"}}},
                                                        {"NL", {{"198.51.100.11", "k2", "6c61"}}}});
  EXPECT_TRUE(a) << a.error().report();
  return std::move(*a);
}

std::string sign_in(tw_lab::LabAccount& a) {
  const auto answer =
      a.login(request("/api/v1/auth/login", R"({"email":"lab@tarnwell.test","password":"lab-password","device_id":"d"})"));
  EXPECT_EQ(answer.status, 200) << answer.body;
  return nlohmann::json::parse(answer.body)["data"]["token"].get<std::string>();
}

TEST(LabAccount, SignInChecksTheEmailAndPassword) {
  auto a = account();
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
      EXPECT_EQ(answer.body.find("token"), std::string::npos) << c.body;
    }
  }
  // Every successful sign-in gets a token of its own.
  EXPECT_NE(sign_in(*a), sign_in(*a));
}

TEST(LabAccount, ConnectNeedsAGivenTokenAndNamesTheCountrysNodesInOrder) {
  auto a = account();
  EXPECT_EQ(a->connect(request("/api/v1/connect?country=DE")).status, 401);
  EXPECT_EQ(a->connect(request("/api/v1/connect?country=DE", {}, "lab-token-99")).status, 401);
  const std::string token = sign_in(*a);
  const auto de = a->connect(request("/api/v1/connect?country=DE", {}, token));
  ASSERT_EQ(de.status, 200);
  const auto data = nlohmann::json::parse(de.body)["data"];
  ASSERT_EQ(data["servers"].size(), 2u);
  EXPECT_EQ(data["servers"][0]["hostname"], "198.51.100.10");
  EXPECT_EQ(data["servers"][1]["hostname"], "198.51.100.11");
  EXPECT_EQ(data["servers"][1]["vless_config"]["public_key"], "k2");
  EXPECT_EQ(data["vless_uuid"], tw_lab::kUuid);
  EXPECT_EQ(a->connect(request("/api/v1/connect?country=FR", {}, token)).status, 404);
  // A fixture document behind the same check.
  EXPECT_EQ(a->authorized(request("/api/v1/user/status"), "{}").status, 401);
  EXPECT_EQ(a->authorized(request("/api/v1/user/status", {}, token), "{}").body, R"({"ok":true,"data":{}})");
}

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
  q.insert(q.end(), {0, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1});
  return q;
}

TEST(LabInternet, DnsAnswersTheLabsNamesAndNothingElse) {
  const std::map<std::string, std::string> names = {{"www.lab.test", "203.0.113.80"}};
  const auto known = tw_lab::dns_reply(query("WWW.Lab.test"), names);
  ASSERT_GE(known.size(), 16u);
  EXPECT_EQ(known[0], 0x12);  // the query's id
  EXPECT_EQ(known[3] & 0x0f, 0);
  EXPECT_EQ(known[7], 1);  // one answer
  EXPECT_EQ(std::vector<std::uint8_t>(known.end() - 4, known.end()), (std::vector<std::uint8_t>{203, 0, 113, 80}));
  const auto unknown = tw_lab::dns_reply(query("www.example.com"), names);
  ASSERT_GE(unknown.size(), 12u);
  EXPECT_EQ(unknown[3] & 0x0f, 3);
  EXPECT_EQ(unknown[7], 0);
  const auto aaaa = tw_lab::dns_reply(query("www.lab.test", 28), names);
  ASSERT_GE(aaaa.size(), 12u);
  EXPECT_EQ(aaaa[3] & 0x0f, 0);
  EXPECT_EQ(aaaa[7], 0);
  // Not a query, or cut short: no answer at all.
  auto response = query("www.lab.test");
  response[2] |= 0x80;
  EXPECT_TRUE(tw_lab::dns_reply(response, names).empty());
  auto cut = query("www.lab.test");
  cut.resize(20);
  EXPECT_TRUE(tw_lab::dns_reply(cut, names).empty());
}

TEST(LabInternet, TheWebServerAnswersThePageAndTheProbe) {
  const auto page = tw_lab::http_reply("GET / HTTP/1.1\r\nHost: 203.0.113.80\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(page.ends_with("\r\n\r\n" + tw_lab::web_page_body()));
  EXPECT_TRUE(tw_lab::http_reply("GET /api/v1/ping/ HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(tw_lab::http_reply("GET /other HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404"));
  // Straight from the client's own link, past the tunnel: refused.
  const auto direct = tw_lab::http_reply("GET / HTTP/1.1\r\n\r\n", true);
  EXPECT_TRUE(direct.starts_with("HTTP/1.1 403"));
  EXPECT_EQ(direct.find(tw_lab::web_page_body()), std::string::npos);
}

}  // namespace
