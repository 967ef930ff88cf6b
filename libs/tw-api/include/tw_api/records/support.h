#pragma once
// Support tickets and their threads. Every field is text, a list or a nested record, and
// none accepts null.

#include <string>
#include <vector>

#include "tw_api/records/record.h"

namespace tw_api {

struct SupportTicket : ApiRecord<SupportTicket> {
  std::string ref;
  std::string slug;
  std::string subject;
  std::string category;
  std::string status;
  std::string updated_label;

  bool operator==(const SupportTicket&) const = default;
};

struct SupportMessage : ApiRecord<SupportMessage> {
  std::string from;  // exactly "user" is the user's own message
  std::string time_label;
  std::string text;

  bool operator==(const SupportMessage&) const = default;
};

struct SupportTicketsResponse : ApiRecord<SupportTicketsResponse> {
  std::vector<SupportTicket> tickets;

  bool operator==(const SupportTicketsResponse&) const = default;
};

struct TicketDetailResponse : ApiRecord<TicketDetailResponse> {
  SupportTicket ticket;
  std::vector<SupportMessage> messages;

  bool operator==(const TicketDetailResponse&) const = default;
};

struct CreateTicketResponse : ApiRecord<CreateTicketResponse> {
  SupportTicket ticket;

  bool operator==(const CreateTicketResponse&) const = default;
};

inline auto json_record(tw::json::tag<SupportTicket>) {
  using tw::json::field;
  return tw::json::record<SupportTicket>(
      "SupportTicket", field("ref", &SupportTicket::ref),
      field("slug", &SupportTicket::slug).required(), field("subject", &SupportTicket::subject),
      field("category", &SupportTicket::category), field("status", &SupportTicket::status),
      field("updated_label", &SupportTicket::updated_label));
}

inline auto json_record(tw::json::tag<SupportMessage>) {
  using tw::json::field;
  return tw::json::record<SupportMessage>(
      "SupportMessage", field("from", &SupportMessage::from),
      field("time_label", &SupportMessage::time_label), field("text", &SupportMessage::text));
}

inline auto json_record(tw::json::tag<SupportTicketsResponse>) {
  using tw::json::field;
  return tw::json::record<SupportTicketsResponse>(
      "SupportTicketsResponse", field("tickets", &SupportTicketsResponse::tickets));
}

inline auto json_record(tw::json::tag<TicketDetailResponse>) {
  using tw::json::field;
  return tw::json::record<TicketDetailResponse>(
      "TicketDetailResponse", field("ticket", &TicketDetailResponse::ticket).required(),
      field("messages", &TicketDetailResponse::messages));
}

inline auto json_record(tw::json::tag<CreateTicketResponse>) {
  using tw::json::field;
  return tw::json::record<CreateTicketResponse>(
      "CreateTicketResponse", field("ticket", &CreateTicketResponse::ticket).required());
}

}  // namespace tw_api
