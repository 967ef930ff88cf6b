#include <gtest/gtest.h>

#include "read_cases.h"
#include "tw_api/records/support.h"

namespace {

using tw_api::CreateTicketResponse;
using tw_api::SupportMessage;
using tw_api::SupportTicket;
using tw_api::SupportTicketsResponse;
using tw_api::TicketDetailResponse;
using tw_api::testing::expect_reads;
using tw_api::testing::read_ok;

TEST(SupportRecords, ShortFormsTakeEmptyTexts) {
  EXPECT_EQ(read_ok<SupportTicket>(R"({"slug":"a1"})"), (SupportTicket{.slug = "a1"}));
  EXPECT_EQ(read_ok<SupportTicket>(R"(["TW-2841","a1"])"), (SupportTicket{.ref = "TW-2841", .slug = "a1"}));
  EXPECT_EQ(read_ok<SupportTicket>(R"({"slug":"a1","category":"refunds","status":""})").category, "refunds");
  EXPECT_EQ(read_ok<SupportMessage>("{}"), SupportMessage{});
  EXPECT_EQ(read_ok<SupportMessage>("[]"), SupportMessage{});
  EXPECT_EQ(read_ok<SupportMessage>(R"(["agent","Today, 10:48","Hi"])"),
            (SupportMessage{.from = "agent", .time_label = "Today, 10:48", .text = "Hi"}));
  EXPECT_TRUE(read_ok<SupportTicketsResponse>("{}").tickets.empty());
  EXPECT_TRUE(read_ok<TicketDetailResponse>(R"({"ticket":{"slug":"a1"}})").messages.empty());
  EXPECT_EQ(read_ok<TicketDetailResponse>(R"([{"slug":"a1"}])"),
            read_ok<TicketDetailResponse>(R"({"ticket":{"slug":"a1"}})"));
  EXPECT_EQ(read_ok<CreateTicketResponse>(R"({"ticket":{"slug":"d4"},"queue":7})").ticket.slug, "d4");
  EXPECT_EQ(read_ok<CreateTicketResponse>(R"([["","d4"]])").ticket.slug, "d4");
}

TEST(SupportRecords, TicketEdgeCases) {
  expect_reads<SupportTicket>({
      {"{}", "missing field `slug` at line 1 column 2"},
      {R"({"Slug":"a1"})", "missing field `slug` at line 1 column 13"},
      {R"({"ref":null,"slug":"a1"})", "invalid type: null, expected a string at line 1 column 11"},
      {R"({"slug":"a1","slug":"a1"})", "duplicate field `slug` at line 1 column 19"},
      // ref takes its default first, so the index is that of slug even for [].
      {"[]", "invalid length 1, expected struct SupportTicket with 6 elements at line 1 column 2"},
      {R"(["TW-2841"])", "invalid length 1, expected struct SupportTicket with 6 elements at line 1 column 11"},
      {R"(["r","s","","","","",""])", "trailing characters at line 1 column 22"},
  });
  // No field of the support records accepts null.
  for (const char* key : {"ref", "subject", "category", "status", "updated_label"}) {
    std::string doc = std::string(R"({"slug":"a1",")") + key + R"(":null})";
    auto r = SupportTicket::deserialize(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_EQ(r.error().message, "invalid type: null, expected a string") << doc;
  }
  for (const char* key : {"from", "time_label", "text"}) {
    std::string doc = std::string(R"({")") + key + R"(":null})";
    auto r = SupportMessage::deserialize(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_EQ(r.error().message, "invalid type: null, expected a string") << doc;
  }
}

TEST(SupportRecords, ListsAndThreads) {
  expect_reads<SupportTicketsResponse>({
      {R"({"tickets":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"tickets":[{"slug":"a1"},{"ref":"TW-2"}]})", "missing field `slug` at line 1 column 40"},
      {R"({"tickets":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
  });
  expect_reads<TicketDetailResponse>({
      {R"({"messages":[]})", "missing field `ticket` at line 1 column 15"},
      {"[]", "invalid length 0, expected struct TicketDetailResponse with 2 elements at line 1 column 2"},
      {R"({"ticket":null})", "invalid type: null, expected struct SupportTicket at line 1 column 14"},
      {R"({"ticket":{"slug":"a1"},"messages":null})", "invalid type: null, expected a sequence at line 1 column 39"},
      {R"({"ticket":{"slug":"a1"},"messages":[{"text":null}]})", "invalid type: null, expected a string at line 1 column 48"},
  });
  expect_reads<CreateTicketResponse>({
      {R"({"id":1})", "missing field `ticket` at line 1 column 8"},
      {"[]", "invalid length 0, expected struct CreateTicketResponse with 1 element at line 1 column 2"},
      {R"({"ticket":null})", "invalid type: null, expected struct SupportTicket at line 1 column 14"},
  });
}

}  // namespace
