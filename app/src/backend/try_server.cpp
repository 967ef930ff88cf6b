/*
 * Makes one connection attempt against one entry of the server list and turns the tunnel's events
 * into an outcome. try_server subscribes to the events, clears the statistics baseline and starts
 * the tunnel, in that order, then lets attempt_server read events under a time limit.
 * attempt_server returns whether the tunnel connected and leaves the failure texts in variables
 * owned by try_server, which from them chooses the outcome and the analytics.
 */
#include "backend/try_server.h"

#include <fmt/format.h>

#include "backend/analytics.h"
#include "tw/async/timeout.h"
#include "tw/log.h"

namespace tarnwell::backend {

namespace {

constexpr const char* kTarget = "tarnwell::backend";
constexpr std::string_view kOtherVpnPrefix = "other-vpn:";

// Keeps an absent detail apart from an empty one in the log: None against Some(""). The {:?}
// format quotes and escapes the text.
std::string debug_detail(const std::optional<std::string>& detail) {
  return detail ? fmt::format("Some({:?})", *detail) : std::string("None");
}

}  // namespace

tw_protocol::StartParams build_start_params(const tw_api::ConnectResponse& answer, const tw_api::ConnectServer& server,
                                            const tw_protocol::RoutingSpec& routing) {
  tw_protocol::StartParams p;
  p.server = server.hostname;
  p.port = 443;
  p.uuid = answer.vless_uuid;
  p.sni = server.vless_config.sni;
  p.public_key = server.vless_config.public_key;
  p.short_id = server.vless_config.short_id;
  // The fallback applies only when the answer has no fingerprint; an empty string is passed on as
  // it is.
  p.fingerprint = answer.fingerprint ? *answer.fingerprint : std::string("chrome");
  p.flow = "xtls-rprx-vision";
  p.routing = routing;
  p.dns = {"1.1.1.1", "1.0.0.1"};
  p.mtu = 1400;
  p.probe = std::nullopt;
  return p;
}

asio::awaitable<WaitEnd> attempt_server(tw::async::BroadcastReceiver<vpn::TunnelEvent>& events,
                                        const tw_api::ConnectServer& server, std::optional<std::string>& failure,
                                        std::optional<std::string>& other_vpn) {
  for (;;) {
    auto next = events.recv();
    auto got = co_await std::move(next);
    if (!got) {
      // A lagged receiver has lost some events but is still subscribed, so reading goes on.
      if (got.error().kind() == tw::async::Errc::lagged) continue;
      co_return WaitEnd{};  // the stream is closed
    }
    const auto* state = std::get_if<vpn::TunnelEvent::State>(&*got);
    if (state == nullptr) continue;  // statistics and traffic reports do not extend the wait
    switch (state->state) {
      case vpn::TunnelState::probing:
        continue;
      case vpn::TunnelState::connected:
        co_return WaitEnd{true, state->detail};
      case vpn::TunnelState::stopped:
      case vpn::TunnelState::failed:
        TW_WARN(kTarget, "server {} failed: {}", server.hostname, debug_detail(state->detail));
        failure = state->detail;
        // For "other-vpn:abc" failure keeps the whole text and other_vpn gets "abc". try_server
        // looks at other_vpn first.
        if (state->detail && state->detail->starts_with(kOtherVpnPrefix)) {
          other_vpn = state->detail->substr(kOtherVpnPrefix.size());
        }
        co_return WaitEnd{};
    }
  }
}

asio::awaitable<AttemptOutcome> try_server(StatePtr state, std::string session_id, std::string country,
                                           const tw_api::ConnectResponse& answer, std::size_t j, std::size_t n,
                                           tw_protocol::RoutingSpec routing, std::chrono::milliseconds verdict_limit) {
  // at() throws when j is outside the list. server refers into answer, which is itself a
  // reference, so the caller must keep answer alive until the coroutine has finished.
  const auto& server = answer.servers.at(j);
  auto params = build_start_params(answer, server, routing);
  TW_INFO(kTarget, "trying server {}/{} {} ({})", j + 1, n, server.hostname, country);
  // Subscribed before the start, so no event of this attempt is missed.
  auto events = state->vpn->subscribe();
  {
    std::lock_guard lock(state->usage_mu);
    // add_statistics counts the difference from the last totals, and a new tunnel counts from
    // zero. If the previous one ended at 7000 and the new one first reports 9000, only 2000 would
    // be added without this reset.
    state->usage.last_rx = 0;
    state->usage.last_tx = 0;
  }
  AnalyticsEvent attempt;
  attempt.attempt_number = j + 1;
  attempt.session_id = session_id;
  attempt.country_code = country;
  attempt.server_hostname = server.hostname;
  attempt.outcome = "";
  track(state, "node_attempt", attempt);
  const auto started = std::chrono::steady_clock::now();
  state->vpn->start(std::move(params));

  std::optional<std::string> failure;
  std::optional<std::string> other_vpn;
  auto wait = attempt_server(events, server, failure, other_vpn);
  auto limited = tw::async::with_timeout(verdict_limit, std::move(wait));
  auto end = co_await std::move(limited);

  // This outcome returns before the failure path, so neither node_failed nor stop follows it.
  if (other_vpn) co_return AttemptOutcome::OtherVpn{*other_vpn};
  // end is empty when the limit ran out, and holds connected == false when the tunnel failed or
  // the stream closed.
  if (end && end->connected) {
    co_return AttemptOutcome::Connected{end->detail ? *end->detail : server.hostname, started};
  }
  AnalyticsEvent failed;
  failed.attempt_number = j + 1;
  failed.session_id = session_id;
  failed.country_code = country;
  failed.server_hostname = server.hostname;
  failed.error_reason = failure ? "tunnel_failed" : "timeout";
  failed.details = failure;
  track(state, "node_failed", failed);
  state->vpn->stop();
  co_return AttemptOutcome::Failed{};
}

}  // namespace tarnwell::backend
