// The reader text of every record, as a value of the wrong kind and, for records with a
// field their positional form may not leave out, as an empty array.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tw_api/records.h"

namespace {

struct RecordRow {
  std::string name;
  std::function<std::string(const std::string&)> read;  // the error text, "" when it reads
  std::string positional;                                // "" for no positional-length text
  std::size_t first_required = 0;
};

template <class T>
std::function<std::string(const std::string&)> reader() {
  return [](const std::string& text) {
    auto r = T::deserialize(text);
    return r ? std::string() : r.error().text();
  };
}

template <class T>
std::function<std::string(const std::string&)> envelope_reader() {
  return [](const std::string& text) {
    auto r = tw_api::Envelope<T>::from_json(text);
    return r ? std::string() : r.error().text();
  };
}

std::vector<RecordRow> rows() {
  using namespace tw_api;
  return {
      {"Envelope", envelope_reader<JsonValue>(), "struct Envelope with 3 elements", 1},
      {"PairCode", reader<PairCode>(), ""},
      {"HappLink", reader<HappLink>(), ""},
      {"AuthUser", reader<AuthUser>(), "struct AuthUser with 3 elements", 0},
      {"AuthResponse", reader<AuthResponse>(), "struct AuthResponse with 2 elements", 0},
      {"UserPlan", reader<UserPlan>(), ""},
      {"User", reader<User>(), "struct User with 7 elements", 0},
      {"ReferralInfo", reader<ReferralInfo>(), ""},
      {"SupportTicket", reader<SupportTicket>(), "struct SupportTicket with 6 elements", 1},
      {"SupportMessage", reader<SupportMessage>(), ""},
      {"SupportTicketsResponse", reader<SupportTicketsResponse>(), ""},
      {"TicketDetailResponse", reader<TicketDetailResponse>(),
       "struct TicketDetailResponse with 2 elements", 0},
      {"CreateTicketResponse", reader<CreateTicketResponse>(),
       "struct CreateTicketResponse with 1 element", 0},
      {"RoutingRule", reader<RoutingRule>(), "struct RoutingRule with 2 elements", 0},
      {"RoutingRuleSet", reader<RoutingRuleSet>(), "struct RoutingRuleSet with 3 elements", 0},
      {"RoutingRulesResponse", reader<RoutingRulesResponse>(), ""},
      {"AppUpdate", reader<AppUpdate>(), ""},
      {"DeviceInfo", reader<DeviceInfo>(), ""},
      {"DevicesResponse", reader<DevicesResponse>(), ""},
      {"UserStatus", reader<UserStatus>(), ""},
      {"VlessConfig", reader<VlessConfig>(), "struct VlessConfig with 3 elements", 0},
      {"Server", reader<Server>(), "struct Server with 7 elements", 0},
      {"ServerListResponse", reader<ServerListResponse>(), ""},
      {"Country", reader<Country>(), "struct Country with 3 elements", 0},
      {"CountryListResponse", reader<CountryListResponse>(), ""},
      {"ConnectServer", reader<ConnectServer>(), "struct ConnectServer with 2 elements", 0},
      {"ConnectResponse", reader<ConnectResponse>(), "struct ConnectResponse with 4 elements", 1},
      {"PaymentMethod", reader<PaymentMethod>(), "struct PaymentMethod with 6 elements", 0},
      {"Plan", reader<Plan>(), "struct Plan with 11 elements", 0},
      {"PlansResponse", reader<PlansResponse>(), ""},
      {"CheckoutResponse", reader<CheckoutResponse>(), "struct CheckoutResponse with 1 element", 0},
      {"RedeemResponse", reader<RedeemResponse>(), ""},
  };
}

TEST(ApiReaderTexts, AValueOfTheWrongKindNamesTheRecord) {
  for (const auto& row : rows()) {
    EXPECT_EQ(row.read("5"),
              "invalid type: integer `5`, expected struct " + row.name + " at line 1 column 1")
        << row.name;
    EXPECT_EQ(row.read(R"("x")"),
              "invalid type: string \"x\", expected struct " + row.name + " at line 1 column 3")
        << row.name;
    EXPECT_EQ(row.read("null"), "invalid type: null, expected struct " + row.name + " at line 1 column 4")
        << row.name;
  }
}

TEST(ApiReaderTexts, AnEmptyArrayFailsOnlyWhereAFieldIsRequired) {
  for (const auto& row : rows()) {
    if (row.positional.empty()) {
      EXPECT_EQ(row.read("[]"), "") << row.name;
      EXPECT_EQ(row.read("{}"), "") << row.name;
    } else {
      EXPECT_EQ(row.read("[]"), "invalid length " + std::to_string(row.first_required) +
                                    ", expected " + row.positional + " at line 1 column 2")
          << row.name;
    }
  }
}

TEST(ApiReaderTexts, WholeDocumentsAllowOnlyWhitespaceAfterTheValue) {
  for (const auto& row : rows()) {
    if (!row.positional.empty()) continue;
    EXPECT_EQ(row.read("{}\n \t\r\n"), "") << row.name;
    EXPECT_EQ(row.read("{} x"), "trailing characters at line 1 column 4") << row.name;
    EXPECT_EQ(row.read(""), "EOF while parsing a value at line 1 column 0") << row.name;
    EXPECT_EQ(row.read("\xEF\xBB\xBF{}"), "expected value at line 1 column 1") << row.name;
  }
}

}  // namespace
