// The sample documents of the screenshot mode read through the same readers as real
// answers, into the values the screens are meant to show.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tw_api/records.h"

namespace {

using namespace tw_api;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TW_FIXTURES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class T>
T read_fixture(const std::string& name) {
  auto r = tw::json::from_json<T>(fixture(name));
  EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().text());
  return r ? *r : T{};
}

TEST(Fixtures, CountriesWithPings) {
  struct Row {
    std::string code;
    bool premium;
    std::uint32_t servers;
    std::uint32_t ping;
  };
  const std::vector<Row> rows = {{"CH", false, 1, 38},  {"DE", false, 2, 24},  {"ES", false, 1, 61},
                                 {"FR", false, 1, 33},  {"HK", true, 1, 168},  {"NL", false, 2, 29},
                                 {"SE", false, 1, 72},  {"US", false, 3, 142}, {"JP", true, 1, 211},
                                 {"GB", false, 1, 46}};
  const std::string text = fixture("countries.json");
  auto list = CountryListResponse::deserialize(text);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(list->default_country, "DE");
  ASSERT_EQ(list->countries.size(), rows.size());
  // The mock document is in the written form of the local copy, byte for byte.
  EXPECT_EQ(CountryListResponse::serialize(*list), text);

  auto pings = read_fixture<std::map<std::string, std::uint32_t>>("pings.json");
  EXPECT_EQ(pings.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Country& c = list->countries[i];
    EXPECT_EQ(c, (Country{.country = rows[i].code, .is_premium = rows[i].premium, .server_count = rows[i].servers}));
    EXPECT_EQ(pings[rows[i].code], rows[i].ping) << rows[i].code;
  }
}

TEST(Fixtures, Profile) {
  User u = read_fixture<User>("profile.json");
  EXPECT_EQ(u.id, 4821);
  EXPECT_TRUE(u.email && u.email->find('@') != std::string::npos);
  EXPECT_EQ(u.role, "user");
  EXPECT_EQ(u.is_active, true);
  EXPECT_EQ(u.data_used_mb, 14540);
  EXPECT_EQ(u.vless_uuid, "7c1e0b95-d6a3-47c8-b2f1-a09e8d7c6b53");
  ASSERT_TRUE(u.plan);
  EXPECT_EQ(*u.plan, (UserPlan{.name = "Premium",
                               .slug = "premium",
                               .speed_limit = "Unlimited",
                               .devices = 5,
                               .data_limit_gb = std::nullopt,
                               .expires_at = "2026-10-18 12:00:00",
                               .time_left = "24 days left"}));
}

TEST(Fixtures, Status) {
  EXPECT_EQ(read_fixture<UserStatus>("status.json"), (UserStatus{.is_active = true,
                                                                 .plan_expires_at = "2026-10-18 12:00:00",
                                                                 .plan_time_left = "24 days left",
                                                                 .is_premium = true,
                                                                 .trial_message = ""}));
}

TEST(Fixtures, PlansWithPaymentMethods) {
  const std::map<std::string, PaymentMethod> methods = {
      {"trial", {.id = "trial", .label = "Free trial (1 day)", .icon = "gift", .subtitle = "No payment required", .badge = "Free"}},
      {"platega",
       {.id = "platega", .label = "СБП", .icon = "sbp", .subtitle = "Instant transfer · no fees", .badge = "Recommended"}},
      {"platega_card", {.id = "platega_card", .label = "Карты (РФ)", .icon = "card", .subtitle = "Mir · Visa · Mastercard"}},
      {"platega_crypto", {.id = "platega_crypto", .label = "Криптовалюта", .icon = "crypto", .subtitle = "USDT · BTC · ETH"}},
      {"google_play",
       {.id = "google_play", .label = "Google Play", .icon = "google_play", .subtitle = "Pay with your Google account"}},
  };
  struct Row {
    std::int64_t id;
    std::string name, slug;
    double price;
    std::uint32_t days;
    double per_month;
    std::int64_t save;
    std::vector<std::string> methods;
  };
  const std::vector<std::string> three = {"platega", "platega_card", "platega_crypto"};
  const std::vector<Row> rows = {
      {2, "Premium", "premium", 299, 30, 299, 0, {"trial", "platega", "platega_card", "platega_crypto", "google_play"}},
      {5, "Premium 90", "premium_90", 799, 90, 266.33, 11, three},
      {6, "Premium 180", "premium_180", 1399, 180, 233.17, 22, three},
      {7, "Premium 365", "premium_365", 2390, 365, 196.44, 34, three},
  };
  PlansResponse plans = read_fixture<PlansResponse>("plans.json");
  ASSERT_EQ(plans.plans.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Plan& p = plans.plans[i];
    const Row& r = rows[i];
    EXPECT_EQ(p.id, r.id);
    EXPECT_EQ(p.name, r.name);
    EXPECT_EQ(p.slug, r.slug);
    EXPECT_EQ(p.price, r.price);
    EXPECT_EQ(p.currency, "RUB");
    EXPECT_EQ(p.duration_days, r.days);
    EXPECT_EQ(p.devices, 5);
    EXPECT_TRUE(p.features.empty());
    EXPECT_EQ(p.price_per_month, r.per_month);
    EXPECT_EQ(p.save_pct, r.save);
    ASSERT_EQ(p.payment_methods.size(), r.methods.size()) << r.slug;
    for (std::size_t k = 0; k < r.methods.size(); ++k) {
      EXPECT_EQ(p.payment_methods[k], methods.at(r.methods[k])) << r.slug << " " << r.methods[k];
    }
  }
}

TEST(Fixtures, TicketsAndThread) {
  const std::vector<SupportTicket> expected = {
      {.ref = "TW-2841", .slug = "a1", .subject = "Can't connect to Frankfurt server", .category = "connection",
       .status = "answered", .updated_label = "2h ago"},
      {.ref = "TW-2790", .slug = "b2", .subject = "Refund for double charge", .category = "billing",
       .status = "open", .updated_label = "1d ago"},
      {.ref = "TW-2655", .slug = "c3", .subject = "How to set up auto-connect", .category = "account",
       .status = "closed", .updated_label = "5d ago"},
  };
  EXPECT_EQ(read_fixture<SupportTicketsResponse>("tickets.json").tickets, expected);

  TicketDetailResponse thread = read_fixture<TicketDetailResponse>("ticket.json");
  EXPECT_EQ(thread.ticket, expected[0]);
  ASSERT_EQ(thread.messages.size(), 2u);
  EXPECT_EQ(thread.messages[0].from, "user");
  EXPECT_EQ(thread.messages[0].time_label, "Today, 09:12");
  EXPECT_EQ(thread.messages[0].text,
            "The Frankfurt server keeps timing out since this morning. Other locations work fine.");
  EXPECT_EQ(thread.messages[1].from, "agent");
  EXPECT_EQ(thread.messages[1].time_label, "Today, 10:48");
  EXPECT_EQ(thread.messages[1].text,
            "Thanks for reaching out! We're seeing elevated load on Frankfurt. Please try the Netherlands or "
            "Switzerland for now — let us know if it persists.");
}

TEST(Fixtures, Referrals) {
  ReferralInfo r = read_fixture<ReferralInfo>("referrals.json");
  EXPECT_EQ(r.invited, 3);
  EXPECT_EQ(r.paid, 1);
  EXPECT_EQ(r.reward_days, 7);
  ASSERT_FALSE(r.code.empty());
  for (char c : r.code) EXPECT_FALSE(c >= 'a' && c <= 'z') << r.code;
  EXPECT_TRUE(r.link.starts_with("https://"));
  EXPECT_TRUE(r.link.ends_with(r.code)) << r.link;
  EXPECT_TRUE(r.telegram_link.ends_with("start=" + r.code)) << r.telegram_link;
}

TEST(Fixtures, Devices) {
  DevicesResponse d = read_fixture<DevicesResponse>("devices.json");
  EXPECT_EQ(d.limit, 5);
  EXPECT_FALSE(d.enforced);
  const std::vector<DeviceInfo> expected = {
      {.id = 31, .name = "Work laptop (Linux)", .platform = "linux", .source = "app", .seen_ago = 30, .active = true, .current = true},
      {.id = 28, .name = "Pixel 8", .platform = "android", .source = "app", .seen_ago = 4200, .active = true},
      {.id = 25, .name = "Living room TV", .platform = "android", .source = "app", .seen_ago = 259200, .active = true},
      {.id = 19, .name = std::nullopt, .platform = "happ", .source = "happ", .seen_ago = 17280000},
  };
  EXPECT_EQ(d.devices, expected);
}

TEST(Fixtures, UsageCounters) {
  auto u = read_fixture<std::map<std::string, std::uint64_t>>("usage.json");
  EXPECT_EQ(u, (std::map<std::string, std::uint64_t>{{"today_down", 1040000000},
                                                     {"today_up", 200000000},
                                                     {"month_down", 32100000000},
                                                     {"month_up", 6600000000},
                                                     {"total_down", 348200000000},
                                                     {"total_up", 64700000000},
                                                     {"day", 0},
                                                     {"month", 0}}));
}

}  // namespace
