/*
 * Plays one account of the service on fake hosts, out of documents held in memory. create loads
 * and checks the fixtures, then serve installs fixed answers for the public lists and handlers for
 * what depends on the request. Account handlers check the token first and the input next, and take
 * the mutex where they touch documents that can change. Tokens come only from login, so a client
 * has to sign in before the others accept it. A write made through one host is seen by later reads
 * on every host that shares the account.
 */
#include "lab_data.h"

#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tw_lab {

namespace {

using fake_service::Answer;
using fake_service::LoggedRequest;

// `json` is pasted in as it stands, so it must already be one complete JSON value.
Answer data(const std::string& json) { return Answer::json(R"({"ok":true,"data":)" + json + "}"); }
Answer refusal(int status, const std::string& text) {
  // Going through dump escapes the text, so quotes in a message cannot break the document.
  return Answer::json(nlohmann::json{{"ok", false}, {"error", text}}.dump(), status);
}

tw::Result<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tw::fail("read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A complete JSON object as text, pasted unquoted as the value of "plan" in both the sign-in
// answer and the profile.
constexpr const char* kPlan =
    R"({"name":"Premium","slug":"premium","speed_limit":"Unlimited","devices":5,"data_limit_gb":null,)"
    R"("expires_at":"2027-01-18 12:00:00","time_left":"30 days left"})";

tw::Result<nlohmann::json> read_json(const std::string& path) {
  const std::string text = TW_TRY(read_text(path));
  // With exceptions off, bad JSON gives a discarded value, which becomes an ordinary error naming
  // the file.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return tw::fail(path + " is not a JSON object");
  return value;
}

// The request's body as an object, or a discarded value.
nlohmann::json body_object(const LoggedRequest& request) {
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  // Arrays, strings and numbers are valid JSON but no use to the callers, so they are folded into
  // the same discarded state as a parse error.
  if (!body.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
  return body;
}

// A text member with something besides whitespace, or none.
std::optional<std::string> text_member(const nlohmann::json& body, const char* key) {
  if (body.is_discarded() || !body.contains(key) || !body[key].is_string()) return std::nullopt;
  std::string text = body[key].get<std::string>();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  // The text is returned untrimmed: " hi " passes the check and keeps its spaces.
  return text;
}

// Takes the first match and decodes no escapes. With key "country", "/x?a=1&country=de" gives
// "de". A missing key and an empty value both give an empty string.
std::string query_value(const std::string& target, const std::string& key) {
  const auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::stringstream rest(target.substr(q + 1));
  std::string pair;
  while (std::getline(rest, pair, '&')) {
    // Including "=" in the comparison keeps a longer key such as "country2" from matching
    // "country".
    if (pair.starts_with(key + "=")) return pair.substr(key.size() + 1);
  }
  return {};
}

}  // namespace

tw::Result<std::unique_ptr<LabAccount>> LabAccount::create(const std::string& fixtures,
                                                           std::vector<LabCountry> countries) {
  std::unique_ptr<LabAccount> a(new LabAccount());
  a->countries_ = std::move(countries);
  // These three are kept as raw text because no handler changes them. The other fixtures are
  // parsed so that they can be edited.
  a->plans_ = TW_TRY(read_text(fixtures + "/plans.json"));
  a->status_ = TW_TRY(read_text(fixtures + "/status.json"));
  a->referrals_ = TW_TRY(read_text(fixtures + "/referrals.json"));
  a->devices_ = TW_TRY(read_json(fixtures + "/devices.json"));
  const nlohmann::json list = TW_TRY(read_json(fixtures + "/tickets.json"));
  const nlohmann::json detail = TW_TRY(read_json(fixtures + "/ticket.json"));
  // The handlers index and iterate these lists without checking again, so their shape is settled
  // here. contains has to come before [] because `list` and `detail` are const, and [] on a const
  // object needs an existing key.
  if (!a->devices_.contains("devices") || !a->devices_["devices"].is_array() || !list.contains("tickets") ||
      !list["tickets"].is_array() || !detail.contains("messages") || !detail["messages"].is_array()) {
    return tw::fail("the fixtures' devices, tickets and ticket documents lack their lists");
  }
  // Each slug gets its own copy of the messages, so a reply to one request does not appear in the
  // others.
  a->tickets_ = list["tickets"];
  // Every request of the fixture list opens with the fixture thread's messages.
  for (const auto& t : a->tickets_) a->messages_[t.value("slug", "")] = detail["messages"];
  return a;
}

// Locks the mutex itself and lets go on return. Callers must call it before taking their own lock,
// since std::mutex cannot be locked twice by one thread.
bool LabAccount::token_valid(const LoggedRequest& request) const {
  const std::string* auth = request.header("Authorization");
  if (auth == nullptr || !auth->starts_with("Bearer ")) return false;
  std::lock_guard lock(mu_);
  // "Bearer " is 7 characters, so the rest of the header is the token.
  return tokens_.contains(auth->substr(7));
}

// A body of the wrong shape gives 422 and wrong credentials give 401, with one text for both
// fields.
Answer LabAccount::login(const LoggedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("email") || !body.contains("password") || !body["email"].is_string() ||
      !body["password"].is_string()) {
    return refusal(422, "email and password are required");
  }
  if (body["email"].get<std::string>() != kEmail || body["password"].get<std::string>() != kPassword) {
    return refusal(401, "Invalid email or password");
  }
  // fetch_add returns the old count, so the first token is "lab-token-1". The counter is atomic,
  // so parallel sign-ins get different tokens without the lock.
  const std::string token = fmt::format("lab-token-{}", tokens_given_.fetch_add(1) + 1);
  {
    std::lock_guard lock(mu_);
    // Stored before the answer is built, so the client can use the token at once. Earlier tokens
    // stay in the set, and several sign-ins work side by side.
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
  // No lock is needed: countries_ is filled in create and only read afterwards.
  for (const auto& c : countries_) {
    // The code must match exactly, case included. A request without "country" searches for an
    // empty code and normally ends in the 404 below.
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

Answer LabAccount::devices(const LoggedRequest& request) {
  if (!token_valid(request)) return refusal(401, "Unauthorized");
  std::lock_guard lock(mu_);
  // The dump happens under the lock, so a removal on another thread cannot change the document
  // halfway through.
  return data(devices_.dump());
}

Answer LabAccount::remove_device(const LoggedRequest& request) {
  if (!token_valid(request)) return refusal(401, "Unauthorized");
  const auto body = body_object(request);
  if (body.is_discarded() || !body.contains("id") || !body["id"].is_number_integer()) {
    return refusal(422, "id is required");
  }
  const auto id = body["id"].get<std::int64_t>();
  // One lock covers both search and erase, so the iterator stays valid and two removals of the
  // same id cannot both succeed.
  std::lock_guard lock(mu_);
  auto& list = devices_["devices"];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->value("id", std::int64_t{-1}) != id) continue;
    // The device marked current is kept and answered with 422, so the list never loses the device
    // that is signed in.
    if (it->value("current", false)) return refusal(422, "This device is the one asking");
    // erase invalidates the loop's iterators, so the method must return right after it.
    list.erase(it);
    return data("{}");
  }
  return refusal(404, "Device not found");
}

Answer LabAccount::redeem(const LoggedRequest& request) {
  if (!token_valid(request)) return refusal(401, "Unauthorized");
  const auto code = text_member(body_object(request), "code");
  if (!code) return refusal(422, "code is required");
  // The comparison is exact and nothing is recorded, so repeating the code gives the same answer
  // each time.
  if (*code != kRedeemCode) return refusal(404, "This code is not valid");
  return data(R"({"plan_slug":"premium","duration_days":30})");
}

Answer LabAccount::pair_code(const LoggedRequest& request) {
  if (!token_valid(request)) return refusal(401, "Unauthorized");
  // The two durations describe one span and must change together: 10 minutes are 600 seconds.
  return data(nlohmann::json{{"code", kPairCode}, {"ttl_minutes", 10}, {"expires_in", 600}}.dump());
}

Answer LabAccount::happ_link(const LoggedRequest& request) {
  if (!token_valid(request)) return refusal(401, "Unauthorized");
  return data(nlohmann::json{{"url", kHappLink}}.dump());
}

Answer LabAccount::tickets(const LoggedRequest& request) {
  if (!token_valid(request)) return refusal(401, "Unauthorized");
  std::lock_guard lock(mu_);
  return data(nlohmann::json{{"tickets", tickets_}}.dump());
}

namespace {

// The request of this slug in the list, or null.
nlohmann::json* find_ticket(nlohmann::json& list, const std::string& slug) {
  for (auto& t : list) {
    if (t.value("slug", "") == slug) return &t;
  }
  return nullptr;
}

}  // namespace

Answer LabAccount::ticket(const LoggedRequest& request) {
  if (!token_valid(request)) return refusal(401, "Unauthorized");
  const std::string slug = query_value(request.target, "slug");
  std::lock_guard lock(mu_);
  const nlohmann::json* t = find_ticket(tickets_, slug);
  if (t == nullptr) return refusal(404, "Ticket not found");
  // [] on the map would add an empty entry for an unknown slug. The lookup above prevents that,
  // since each listed request was given its messages when it was added.
  return data(nlohmann::json{{"ticket", *t}, {"messages", messages_[slug]}}.dump());
}

Answer LabAccount::reply(const LoggedRequest& request) {
  if (!token_valid(request)) return refusal(401, "Unauthorized");
  const auto body = body_object(request);
  const auto slug = text_member(body, "slug");
  const auto message = text_member(body, "message");
  // Input is checked before the lock is taken, so a refused request changes nothing.
  if (!slug || !message) return refusal(422, "slug and message are required");
  std::lock_guard lock(mu_);
  nlohmann::json* t = find_ticket(tickets_, *slug);
  if (t == nullptr) return refusal(404, "Ticket not found");
  (*t)["updated_label"] = "Just now";
  // A reference, so the push below changes the stored thread, and the answer then returns it
  // whole. The request keeps its place in the list.
  auto& messages = messages_[*slug];
  messages.push_back({{"from", "user"}, {"time_label", "Just now"}, {"text", *message}});
  return data(nlohmann::json{{"ticket", *t}, {"messages", messages}}.dump());
}

Answer LabAccount::create_ticket(const LoggedRequest& request) {
  if (!token_valid(request)) return refusal(401, "Unauthorized");
  const auto body = body_object(request);
  const auto subject = text_member(body, "subject");
  const auto message = text_member(body, "message");
  const auto category = text_member(body, "category");
  if (!subject || !message || !category) return refusal(422, "subject, category and message are required");
  std::lock_guard lock(mu_);
  // Counted under the lock, so numbers do not repeat. The first request gets slug "lab1" and ref
  // "TW-L001"; from 1000 on the ref simply grows longer.
  const int n = ++tickets_made_;
  const std::string slug = fmt::format("lab{}", n);
  nlohmann::json t = {{"ref", fmt::format("TW-L{:03}", n)}, {"slug", slug},       {"subject", *subject},
                      {"category", *category},           {"status", "open"},   {"updated_label", "Just now"}};
  // Inserted at the front to keep the newest request first.
  tickets_.insert(tickets_.begin(), t);
  // json::array keeps the single message inside a list, which reply needs in order to append to
  // it.
  messages_[slug] = nlohmann::json::array({{{"from", "user"}, {"time_label", "Just now"}, {"text", *message}}});
  return data(nlohmann::json{{"ticket", t}}.dump());
}

// The handlers capture `this`, so the account must outlive every host it is installed on. May be
// called once per host.
void LabAccount::serve(fake_service::FakeService& host) {
  host.respond("POST", "/v1/auth/login", [this](const LoggedRequest& r) { return login(r); });
  host.respond("GET", "/v1/connect", [this](const LoggedRequest& r) { return connect(r); });

  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : countries_) {
    list.push_back({{"country", c.code}, {"is_premium", false}, {"server_count", c.servers.size()}});
  }
  // The first country is the default, so there must be at least one: front() on an empty vector is
  // undefined.
  const std::string countries = nlohmann::json{{"countries", list}, {"default_country", countries_.front().code}}.dump();
  const std::string profile =
      fmt::format(R"({{"id":1001,"email":"{}","role":"user","is_active":true,"data_used_mb":512,"vless_uuid":"{}","plan":{}}})",
                  kEmail, kUuid, kPlan);
  // The lists of countries and servers are public; the account's documents need a token.
  nlohmann::json server_list = nlohmann::json::array();
  // Ids run on across countries: with 2 servers in the first and 1 in the second they are 1, 2 and
  // 3.
  std::int64_t id = 0;
  for (const auto& c : countries_) {
    for (const auto& s : c.servers) {
      // Braced lists are evaluated left to right, so ++id has already happened when the name is
      // built, and both show the same number.
      server_list.push_back({{"id", ++id}, {"name", c.code + " " + std::to_string(id)}, {"hostname", s.hostname},
                             {"country", c.code}, {"is_premium", false}, {"status", "online"}});
    }
  }
  host.answer("GET", "/v1/countries", Answer::json(R"({"ok":true,"data":)" + countries + "}"));
  host.answer("GET", "/v1/servers",
              Answer::json(R"({"ok":true,"data":)" + nlohmann::json{{"servers", server_list}}.dump() + "}"));
  const std::vector<std::pair<std::string, std::string>> documents = {
      {"/v1/user/profile", profile},
      {"/v1/user/status", status_},
      {"/v1/billing/plans", plans_},
      {"/v1/referrals", referrals_},
  };
  for (const auto& [path, json] : documents) {
    // The text is captured by value because `documents` is gone once serve returns, while the
    // handler lives on in the host.
    host.respond("GET", path, [this, json](const LoggedRequest& r) { return authorized(r, json); });
  }
  // Unlike the fixed documents above, these are built anew for each request, so they show
  // removals, replies and new requests.
  host.respond("GET", "/v1/user/devices", [this](const LoggedRequest& r) { return devices(r); });
  host.respond("GET", "/v1/support/tickets", [this](const LoggedRequest& r) { return tickets(r); });
  host.respond("GET", "/v1/support/ticket", [this](const LoggedRequest& r) { return ticket(r); });
  // What the screens write.
  host.respond("POST", "/v1/user/devices/remove", [this](const LoggedRequest& r) { return remove_device(r); });
  host.respond("POST", "/v1/user/devices/pair-code", [this](const LoggedRequest& r) { return pair_code(r); });
  host.respond("POST", "/v1/user/devices/happ-link", [this](const LoggedRequest& r) { return happ_link(r); });
  host.respond("POST", "/v1/billing/redeem", [this](const LoggedRequest& r) { return redeem(r); });
  host.respond("POST", "/v1/support/ticket/reply", [this](const LoggedRequest& r) { return reply(r); });
  // Same path as the list of requests above; the method alone decides between listing and
  // creating.
  host.respond("POST", "/v1/support/tickets", [this](const LoggedRequest& r) { return create_ticket(r); });
  // Analytics are taken and dropped; there is no update and no routing list in the lab.
  host.respond("POST", "/v1/events", [](const LoggedRequest&) { return Answer::json(R"({"ok":true,"data":{}})"); });
  host.answer("GET", "/v1/app/update", Answer::json(R"({"ok":true,"data":{"update_available":false}})"));
  host.answer("GET", "/v1/routing/rules", Answer::json(R"({"ok":true,"data":{"lists":[]}})"));
}

}  // namespace tw_lab
