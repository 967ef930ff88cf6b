// Which keys take null, record by record: an optional field reads null as no value, every
// other field refuses it with the invalid-type error, also where it may be absent.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tw_api/records.h"

namespace {

struct NullRow {
  std::string record;
  std::function<std::string(const std::string&)> read;  // the message, "" when it reads
  std::string required;                                 // members the record needs, or ""
  std::vector<std::string> nullable;
  std::vector<std::string> refusing;
};

template <class T>
std::function<std::string(const std::string&)> reader() {
  return [](const std::string& text) {
    auto r = T::deserialize(text);
    return r ? std::string() : r.error().message;
  };
}

std::vector<NullRow> rows() {
  using namespace tw_api;
  return {
      {"VlessConfig", reader<VlessConfig>(), R"("public_key":"p","short_id":"s","sni":"n")", {},
       {"public_key", "short_id", "sni"}},
      {"ConnectServer", reader<ConnectServer>(), R"("hostname":"h","vless_config":["p","s","n"])", {},
       {"hostname", "vless_config"}},
      {"ConnectResponse", reader<ConnectResponse>(), R"("vless_uuid":"u")", {"fingerprint"},
       {"servers", "vless_uuid", "country"}},
      {"Server", reader<Server>(), R"("id":1,"hostname":"h","country":"DE")", {"port"},
       {"id", "name", "hostname", "country", "is_premium", "status"}},
      {"ServerListResponse", reader<ServerListResponse>(), "", {}, {"servers", "vless_uuid"}},
      {"Country", reader<Country>(), R"("country":"DE")", {}, {"country", "is_premium", "server_count"}},
      {"CountryListResponse", reader<CountryListResponse>(), "", {"default_country"}, {"countries"}},
      {"AuthResponse", reader<AuthResponse>(), R"("token":"t","user":{"id":1})", {}, {"token", "user"}},
      {"AuthUser", reader<AuthUser>(), R"("id":1)", {"email", "plan"}, {"id"}},
      {"UserPlan", reader<UserPlan>(), "", {"speed_limit", "devices", "data_limit_gb", "expires_at", "time_left"},
       {"name", "slug"}},
      {"User", reader<User>(), R"("id":1)", {"email", "role", "is_active", "data_used_mb", "vless_uuid", "plan"},
       {"id"}},
      {"RoutingRule", reader<RoutingRule>(), R"("type":"t","value":"v")", {}, {"type", "value"}},
      {"RoutingRuleSet", reader<RoutingRuleSet>(), R"("slug":"ru")", {"updated_at"}, {"slug", "rules"}},
      {"RoutingRulesResponse", reader<RoutingRulesResponse>(), "", {}, {"lists"}},
      {"AppUpdate", reader<AppUpdate>(), "", {"version_code", "version_name", "release_notes", "update_url"},
       {"update_available", "is_mandatory"}},
      {"UserStatus", reader<UserStatus>(), "", {"plan_expires_at", "plan_time_left", "trial_message"},
       {"is_active", "is_premium"}},
      {"ReferralInfo", reader<ReferralInfo>(), "", {}, {"code", "link", "telegram_link", "invited", "paid", "reward_days"}},
      {"PairCode", reader<PairCode>(), "", {}, {"code", "ttl_minutes", "expires_in"}},
      {"HappLink", reader<HappLink>(), "", {}, {"url"}},
      {"PaymentMethod", reader<PaymentMethod>(), R"("id":"x")", {"comment", "icon", "subtitle", "badge"},
       {"id", "label"}},
      {"Plan", reader<Plan>(), R"("id":1,"slug":"s")", {"devices", "price_per_month", "save_pct"},
       {"id", "name", "slug", "price", "currency", "duration_days", "features", "payment_methods"}},
      {"PlansResponse", reader<PlansResponse>(), "", {}, {"plans"}},
      {"CheckoutResponse", reader<CheckoutResponse>(), R"("redirect_url":"u")", {}, {"redirect_url"}},
      {"RedeemResponse", reader<RedeemResponse>(), "", {}, {"plan_slug", "duration_days"}},
      {"DeviceInfo", reader<DeviceInfo>(), "", {"name", "platform"}, {"id", "source", "seen_ago", "active", "current"}},
      {"DevicesResponse", reader<DevicesResponse>(), "", {}, {"limit", "enforced", "devices"}},
      {"SupportTicket", reader<SupportTicket>(), R"("slug":"a1")", {},
       {"ref", "slug", "subject", "category", "status", "updated_label"}},
      {"SupportMessage", reader<SupportMessage>(), "", {}, {"from", "time_label", "text"}},
      {"SupportTicketsResponse", reader<SupportTicketsResponse>(), "", {}, {"tickets"}},
      {"TicketDetailResponse", reader<TicketDetailResponse>(), R"("ticket":{"slug":"a1"})", {},
       {"ticket", "messages"}},
      {"CreateTicketResponse", reader<CreateTicketResponse>(), R"("ticket":{"slug":"a1"})", {}, {"ticket"}},
  };
}

// The object with the required members first, then `key` null; a later repetition of a
// required key would be a duplicate, so required keys set to null stand alone.
std::string with_null(const NullRow& row, const std::string& key) {
  std::string members = row.required;
  std::string needle = "\"" + key + "\":";
  if (std::size_t at = members.find(needle); at != std::string::npos) {
    // Replace that member's value with null: up to the next top-level comma.
    std::size_t begin = at + needle.size();
    std::size_t end = begin;
    int depth = 0;
    for (; end < members.size(); ++end) {
      char c = members[end];
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') --depth;
      if (c == ',' && depth == 0) break;
    }
    members.replace(begin, end - begin, "null");
    return "{" + members + "}";
  }
  return "{" + members + (members.empty() ? "" : ",") + needle + "null}";
}

TEST(ApiNulls, OptionalFieldsTakeNullAndNoOtherFieldDoes) {
  for (const auto& row : rows()) {
    EXPECT_EQ(row.read("{" + row.required + "}"), "") << row.record;
    for (const auto& key : row.nullable) {
      EXPECT_EQ(row.read(with_null(row, key)), "") << row.record << "." << key;
    }
    for (const auto& key : row.refusing) {
      std::string message = row.read(with_null(row, key));
      EXPECT_TRUE(message.starts_with("invalid type: null, expected "))
          << row.record << "." << key << ": " << with_null(row, key) << " -> " << message;
    }
  }
}

}  // namespace
