#pragma once
// HelperEvent: what the privileged side sends back, one JSON object per line, the variant
// named by its "evt" member (always written first). Absent optional members are written
// as null, never left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "tw/json/json.h"
#include "tw/json/line_reader.h"

namespace tw_protocol {

enum class TunnelState { probing, connected, stopped, failed };
inline auto json_enum(tw::json::tag<TunnelState>) {
  return tw::json::names<TunnelState>("probing", "connected", "stopped", "failed");
}
std::string_view to_string(TunnelState s);

struct PingEntry {
  std::string host;
  std::optional<std::uint32_t> ms;  // none: no answer
  bool operator==(const PingEntry&) const = default;
};
inline auto json_record(tw::json::tag<PingEntry>) {
  using tw::json::field;
  return tw::json::record<PingEntry>("PingEntry", field("host", &PingEntry::host).required(),
                                     field("ms", &PingEntry::ms));
}

namespace evt {
struct Hello {
  std::string token;
  std::uint32_t version = 0;
  std::uint32_t pid = 0;
  std::string app_version;
  bool operator==(const Hello&) const = default;
};
struct Result {
  std::string cmd;
  bool ok = false;
  std::optional<std::string> error;
  bool operator==(const Result&) const = default;
};
struct State {
  TunnelState state = TunnelState::stopped;
  std::optional<std::string> detail;
  bool operator==(const State&) const = default;
};
struct Stats {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bps = 0;
  std::uint64_t tx_bps = 0;
  bool operator==(const Stats&) const = default;
};
struct PingResult {
  std::vector<PingEntry> results;
  bool operator==(const PingResult&) const = default;
};
struct Log {
  std::string level;
  std::string msg;
  bool operator==(const Log&) const = default;
};
struct TrafficTaken {
  std::optional<std::uint32_t> if_index;  // none: the traffic is back in the tunnel
  bool operator==(const TrafficTaken&) const = default;
};

inline auto json_record(tw::json::tag<Hello>) {
  using tw::json::field;
  return tw::json::record<Hello>("variant HelperEvent::Hello", field("token", &Hello::token).required().redacted(),
                                 field("version", &Hello::version).required(),
                                 field("pid", &Hello::pid).required(),
                                 field("app_version", &Hello::app_version));
}
inline auto json_record(tw::json::tag<Result>) {
  using tw::json::field;
  return tw::json::record<Result>("variant HelperEvent::Result", field("cmd", &Result::cmd).required(),
                                  field("ok", &Result::ok).required(), field("error", &Result::error));
}
inline auto json_record(tw::json::tag<State>) {
  using tw::json::field;
  return tw::json::record<State>("variant HelperEvent::State", field("state", &State::state).required(),
                                 field("detail", &State::detail));
}
inline auto json_record(tw::json::tag<Stats>) {
  using tw::json::field;
  return tw::json::record<Stats>("variant HelperEvent::Stats",
                                 field("rx_bytes", &Stats::rx_bytes).required(),
                                 field("tx_bytes", &Stats::tx_bytes).required(),
                                 field("rx_bps", &Stats::rx_bps).required(),
                                 field("tx_bps", &Stats::tx_bps).required());
}
inline auto json_record(tw::json::tag<PingResult>) {
  return tw::json::record<PingResult>("variant HelperEvent::PingResult",
                                      tw::json::field("results", &PingResult::results).required());
}
inline auto json_record(tw::json::tag<Log>) {
  using tw::json::field;
  return tw::json::record<Log>("variant HelperEvent::Log", field("level", &Log::level).required(),
                               field("msg", &Log::msg).required());
}
inline auto json_record(tw::json::tag<TrafficTaken>) {
  return tw::json::record<TrafficTaken>("variant HelperEvent::TrafficTaken",
                                        tw::json::field("if_index", &TrafficTaken::if_index));
}
}  // namespace evt

struct HelperEvent : std::variant<evt::Hello, evt::Result, evt::State, evt::Stats, evt::PingResult,
                                  evt::Log, evt::TrafficTaken> {
  using variant::variant;
  using Hello = evt::Hello;
  using Result = evt::Result;
  using State = evt::State;
  using Stats = evt::Stats;
  using PingResult = evt::PingResult;
  using Log = evt::Log;
  using TrafficTaken = evt::TrafficTaken;

  std::string_view name() const;
  // The compact object and one line feed. Never fails.
  std::string write_line() const;
  static tw::json::Result<HelperEvent> from_json(std::string_view text);
  // The GUI side's decoding of a line: the limit ("line too long"), trailing white space
  // removed, then from_json.
  static tw::json::Result<HelperEvent> from_line(std::string_view line);
  static tw::json::Result<HelperEvent> from_line(const tw::json::Line& line);
};

inline auto json_tagged(tw::json::tag<HelperEvent>) {
  return tw::json::tagged<HelperEvent>("evt", "HelperEvent", "hello", "result", "state", "stats",
                                       "ping_result", "log", "traffic_taken");
}

}  // namespace tw_protocol

// The debug form, for log lines: the hello token shows as <redacted>.
template <>
struct fmt::formatter<tw_protocol::HelperEvent> : fmt::formatter<std::string_view> {
  auto format(const tw_protocol::HelperEvent& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tw::json::debug(v), ctx);
  }
};
