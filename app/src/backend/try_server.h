#pragma once
// One server attempt of a connect: the start request from one entry of a country's server
// list, the start, and the tunnel's verdict within a time limit.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "backend/state.h"
#include "tw_api/client/api_client.h"
#include "tw_protocol/start_params.h"
#include "vpn/vpn.h"

namespace tarnwell::backend {

inline constexpr std::chrono::milliseconds kVerdictLimit = std::chrono::seconds(15);

namespace attempt_outcome {
struct Connected {
  std::string server;  // what to show: the connected state's detail, else the host name
  std::chrono::steady_clock::time_point started;
};
struct OtherVpn {
  std::string text;  // what followed "other-vpn:" in the failure detail
};
struct Failed {};
}  // namespace attempt_outcome

struct AttemptOutcome : std::variant<attempt_outcome::Connected, attempt_outcome::OtherVpn, attempt_outcome::Failed> {
  using variant::variant;
  using Connected = attempt_outcome::Connected;
  using OtherVpn = attempt_outcome::OtherVpn;
  using Failed = attempt_outcome::Failed;
};

tw_protocol::StartParams build_start_params(const tw_api::ConnectResponse& answer, const tw_api::ConnectServer& server,
                                            const tw_protocol::RoutingSpec& routing);

// How the wait for the verdict ended: connected (with the state's detail) or not.
struct WaitEnd {
  bool connected = false;
  std::optional<std::string> detail;
};

// Reads tunnel events until a verdict; records the failure text and the other-VPN text.
asio::awaitable<WaitEnd> attempt_server(tw::async::BroadcastReceiver<vpn::TunnelEvent>& events,
                                        const tw_api::ConnectServer& server, std::optional<std::string>& failure,
                                        std::optional<std::string>& other_vpn);

// Tries entry `j` of the `n` servers of the answer; on Failed "node_failed" has been sent
// and the tunnel stopped.
asio::awaitable<AttemptOutcome> try_server(StatePtr state, std::string session_id, std::string country,
                                           const tw_api::ConnectResponse& answer, std::size_t j, std::size_t n,
                                           tw_protocol::RoutingSpec routing,
                                           std::chrono::milliseconds verdict_limit = kVerdictLimit);

}  // namespace tarnwell::backend
