#include "lab_data.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tw_lab {

namespace {

using fake_service::Answer;
using fake_service::LoggedRequest;

Answer data(const std::string& json) { return Answer::json(R"({"ok":true,"data":)" + json + "}"); }
Answer refusal(int status, const std::string& text) {
  return Answer::json(nlohmann::json{{"ok", false}, {"error", text}}.dump(), status);
}

tw::Result<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tw::fail("read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr const char* kPlan =
    R"({"name":"Premium","slug":"premium","speed_limit":"Unlimited","devices":5,"data_limit_gb":null,)"
    R"("expires_at":"2027-01-18 12:00:00","time_left":"30 days left"})";

std::string query_value(const std::string& target, const std::string& key) {
  const auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::stringstream rest(target.substr(q + 1));
  std::string pair;
  while (std::getline(rest, pair, '&')) {
    if (pair.starts_with(key + "=")) return pair.substr(key.size() + 1);
  }
  return {};
}

}  // namespace

tw::Result<std::unique_ptr<LabAccount>> LabAccount::create(const std::string& fixtures,
                                                           std::vector<LabCountry> countries) {
  std::unique_ptr<LabAccount> a(new LabAccount());
  a->countries_ = std::move(countries);
  a->plans_ = TW_TRY(read_text(fixtures + "/plans.json"));
  a->status_ = TW_TRY(read_text(fixtures + "/status.json"));
  a->devices_ = TW_TRY(read_text(fixtures + "/devices.json"));
  a->tickets_ = TW_TRY(read_text(fixtures + "/tickets.json"));
  a->ticket_ = TW_TRY(read_text(fixtures + "/ticket.json"));
  a->referrals_ = TW_TRY(read_text(fixtures + "/referrals.json"));
  return a;
}

bool LabAccount::token_valid(const LoggedRequest& request) const {
  const std::string* auth = request.header("Authorization");
  if (auth == nullptr || !auth->starts_with("Bearer ")) return false;
  std::lock_guard lock(mu_);
  return tokens_.contains(auth->substr(7));
}

Answer LabAccount::login(const LoggedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("email") || !body.contains("password") || !body["email"].is_string() ||
      !body["password"].is_string()) {
    return refusal(422, "email and password are required");
  }
  if (body["email"].get<std::string>() != kEmail || body["password"].get<std::string>() != kPassword) {
    return refusal(401, "Invalid email or password");
  }
  const std::string token = fmt::format("lab-token-{}", tokens_given_.fetch_add(1) + 1);
  {
    std::lock_guard lock(mu_);
    tokens_.insert(token);
  }
  return data(fmt::format(R"({{"token":"{}","user":{{"id":1001,"email":"{}","plan":{}}}}})", token, kEmail, kPlan));
}

Answer LabAccount::authorized(const LoggedRequest& request, const std::string& data_json) {
  if (!token_valid(request)) return refusal(401, "Unauthorized");
  return data(data_json);
}

Answer LabAccount::connect(const LoggedRequest& request) {
  if (!token_valid(request)) return refusal(401, "Unauthorized");
  const std::string code = query_value(request.target, "country");
  for (const auto& c : countries_) {
    if (c.code != code) continue;
    nlohmann::json servers = nlohmann::json::array();
    for (const auto& s : c.servers) {
      servers.push_back({{"hostname", s.hostname},
                         {"vless_config", {{"public_key", s.public_key}, {"short_id", s.short_id}, {"sni", "www.lab.test"}}}});
    }
    return data(nlohmann::json{{"servers", servers}, {"vless_uuid", kUuid}, {"country", c.code}}.dump());
  }
  return refusal(404, "No servers for this country");
}

void LabAccount::serve(fake_service::FakeService& host) {
  host.respond("POST", "/v1/auth/login", [this](const LoggedRequest& r) { return login(r); });
  host.respond("GET", "/v1/connect", [this](const LoggedRequest& r) { return connect(r); });

  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : countries_) {
    list.push_back({{"country", c.code}, {"is_premium", false}, {"server_count", c.servers.size()}});
  }
  const std::string countries = nlohmann::json{{"countries", list}, {"default_country", countries_.front().code}}.dump();
  const std::string profile =
      fmt::format(R"({{"id":1001,"email":"{}","role":"user","is_active":true,"data_used_mb":512,"vless_uuid":"{}","plan":{}}})",
                  kEmail, kUuid, kPlan);
  // The lists of countries and servers are public; the account's documents need a token.
  nlohmann::json server_list = nlohmann::json::array();
  std::int64_t id = 0;
  for (const auto& c : countries_) {
    for (const auto& s : c.servers) {
      server_list.push_back({{"id", ++id}, {"name", c.code + " " + std::to_string(id)}, {"hostname", s.hostname},
                             {"country", c.code}, {"is_premium", false}, {"status", "online"}});
    }
  }
  host.answer("GET", "/v1/countries", Answer::json(R"({"ok":true,"data":)" + countries + "}"));
  host.answer("GET", "/v1/servers",
              Answer::json(R"({"ok":true,"data":)" + nlohmann::json{{"servers", server_list}}.dump() + "}"));
  const std::vector<std::pair<std::string, std::string>> documents = {
      {"/v1/user/profile", profile},   {"/v1/user/status", status_},
      {"/v1/billing/plans", plans_},        {"/v1/user/devices", devices_},  {"/v1/support/tickets", tickets_},
      {"/v1/support/ticket", ticket_},      {"/v1/referrals", referrals_},
  };
  for (const auto& [path, json] : documents) {
    host.respond("GET", path, [this, json](const LoggedRequest& r) { return authorized(r, json); });
  }
  // Analytics are taken and dropped; there is no update and no routing list in the lab.
  host.respond("POST", "/v1/events", [](const LoggedRequest&) { return Answer::json(R"({"ok":true,"data":{}})"); });
  host.answer("GET", "/v1/app/update", Answer::json(R"({"ok":true,"data":{"update_available":false}})"));
  host.answer("GET", "/v1/routing/rules", Answer::json(R"({"ok":true,"data":{"lists":[]}})"));
}

}  // namespace tw_lab
