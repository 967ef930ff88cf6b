#pragma once
// HelperCommand: what the GUI side sends to the privileged side, one JSON object per line,
// the variant named by its "cmd" member.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "tw/json/json.h"
#include "tw/json/line_reader.h"
#include "tw_protocol/start_params.h"

namespace tw_protocol {

namespace cmd {
struct UpdateRouting {
  RoutingSpec routing;
  bool operator==(const UpdateRouting&) const = default;
};
struct SetAdblock {
  std::vector<std::string> domains;
  bool operator==(const SetAdblock&) const = default;
};
struct Ping {
  std::vector<std::string> hosts;
  bool operator==(const Ping&) const = default;
};
struct Stop {
  bool operator==(const Stop&) const = default;
};
struct Heartbeat {
  bool operator==(const Heartbeat&) const = default;
};
struct Shutdown {
  bool operator==(const Shutdown&) const = default;
};

inline auto json_record(tw::json::tag<UpdateRouting>) {
  return tw::json::record<UpdateRouting>("variant HelperCommand::UpdateRouting",
                                         tw::json::field("routing", &UpdateRouting::routing).required());
}
inline auto json_record(tw::json::tag<SetAdblock>) {
  return tw::json::record<SetAdblock>("variant HelperCommand::SetAdblock",
                                      tw::json::field("domains", &SetAdblock::domains).required());
}
inline auto json_record(tw::json::tag<Ping>) {
  return tw::json::record<Ping>("variant HelperCommand::Ping",
                                tw::json::field("hosts", &Ping::hosts).required());
}
inline auto json_record(tw::json::tag<Stop>) {
  return tw::json::record_as<Stop>("unit variant HelperCommand::Stop");
}
inline auto json_record(tw::json::tag<Heartbeat>) {
  return tw::json::record_as<Heartbeat>("unit variant HelperCommand::Heartbeat");
}
inline auto json_record(tw::json::tag<Shutdown>) {
  return tw::json::record_as<Shutdown>("unit variant HelperCommand::Shutdown");
}
}  // namespace cmd

struct HelperCommand : std::variant<StartParams, cmd::UpdateRouting, cmd::SetAdblock, cmd::Ping,
                                    cmd::Stop, cmd::Heartbeat, cmd::Shutdown> {
  using variant::variant;
  using Start = StartParams;
  using UpdateRouting = cmd::UpdateRouting;
  using SetAdblock = cmd::SetAdblock;
  using Ping = cmd::Ping;
  using Stop = cmd::Stop;
  using Heartbeat = cmd::Heartbeat;
  using Shutdown = cmd::Shutdown;

  // The wire name: "start", "update_routing", ...
  std::string_view name() const;
  // The compact object and one line feed. Never fails.
  std::string write_line() const;
  // One line's text (without its line end).
  static tw::json::Result<HelperCommand> from_json(std::string_view text);
  // The privileged side's decoding of a line: the limit ("oversized message"), trailing
  // white space removed, then from_json.
  static tw::json::Result<HelperCommand> from_line(std::string_view line);
  static tw::json::Result<HelperCommand> from_line(const tw::json::Line& line);
};

inline auto json_tagged(tw::json::tag<HelperCommand>) {
  return tw::json::tagged<HelperCommand>("cmd", "HelperCommand", "start", "update_routing",
                                         "set_adblock", "ping", "stop", "heartbeat", "shutdown");
}

}  // namespace tw_protocol

// The debug form, for log lines: secrets of the start parameters show as <redacted>.
template <>
struct fmt::formatter<tw_protocol::HelperCommand> : fmt::formatter<std::string_view> {
  auto format(const tw_protocol::HelperCommand& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tw::json::debug(v), ctx);
  }
};
