#pragma once
// The tunnel controller as the backend sees it: the eight operations, the events it
// broadcasts and the outcome of preparing a link. HelperVpn drives the privileged side;
// MockVpn stands in for it when TARNWELL_MOCK is set.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "tw/async/broadcast.h"
#include "tw/async/oneshot.h"
#include "tw_protocol/event.h"
#include "tw_protocol/start_params.h"

namespace tarnwell::vpn {

using tw_protocol::TunnelState;

// The tunnel's state, statistics and traffic reports are the privileged side's own records.
namespace tunnel_event {
using State = tw_protocol::evt::State;
using Stats = tw_protocol::evt::Stats;
using TrafficTaken = tw_protocol::evt::TrafficTaken;
}  // namespace tunnel_event

struct TunnelEvent : std::variant<tunnel_event::State, tunnel_event::Stats, tunnel_event::TrafficTaken> {
  using variant::variant;
  using State = tunnel_event::State;
  using Stats = tunnel_event::Stats;
  using TrafficTaken = tunnel_event::TrafficTaken;
};

// Why a link could not be prepared: the user declined the elevation prompt, or anything else.
struct PrepareError {
  enum class Kind { Denied, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // Failed only

  static PrepareError denied() { return {Kind::Denied, {}}; }
  static PrepareError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  bool operator==(const PrepareError&) const = default;
};
// "Denied", or Failed("text") with the text quoted and escaped.
std::string debug_text(const PrepareError& error);

using PrepareResult = std::expected<void, PrepareError>;
using PingAnswer = std::vector<tw_protocol::PingEntry>;

// No operation blocks or waits; waiting happens on the channels and receivers handed out.
class Vpn {
 public:
  virtual ~Vpn() = default;

  // Prepares the link to the privileged side in a task of its own; the receiver yields its
  // outcome, or reports closure when the task ended without one.
  virtual tw::async::OneshotReceiver<PrepareResult> ready() = 0;
  virtual void start(tw_protocol::StartParams params) = 0;
  virtual void stop() = 0;
  virtual void update_routing(tw_protocol::RoutingSpec routing) = 0;
  virtual void set_adblock(std::shared_ptr<const std::vector<std::string>> domains) = 0;
  // The answer channel, or none when the request cannot reach the privileged side.
  virtual std::optional<tw::async::OneshotReceiver<PingAnswer>> ping(std::vector<std::string> hosts) = 0;
  // Sees the events sent after it was made.
  virtual tw::async::BroadcastReceiver<TunnelEvent> subscribe() = 0;
  virtual void shutdown() = 0;
};

}  // namespace tarnwell::vpn

template <>
struct fmt::formatter<tarnwell::vpn::PrepareError> : fmt::formatter<std::string_view> {
  auto format(const tarnwell::vpn::PrepareError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tarnwell::vpn::debug_text(e), ctx);
  }
};
