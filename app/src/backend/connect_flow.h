#pragma once
// The connect task: prepares the link, walks the countries in order, tries each country's
// servers (the cached list first with a background refresh, then the service's), and ends
// connected or with one final Disconnected.

#include <chrono>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "backend/state.h"
#include "backend/try_server.h"
#include "tw_protocol/start_params.h"

namespace tarnwell::backend {

struct ConnectTimings {
  std::chrono::milliseconds verdict = kVerdictLimit;
  // The pause after a failed server and after a failed country.
  std::chrono::milliseconds pause = std::chrono::seconds(1);
};

// 16 random bytes as 8-4-4-4-12 lower-case hexadecimal digits.
std::string new_session_id();

asio::awaitable<void> connect(StatePtr state, std::vector<std::string> countries, tw_protocol::RoutingSpec routing,
                              ConnectTimings timings = {});

// Refreshes the country's cached server list in the background; the outcome is dropped.
void spawn_prefetch_connect(const StatePtr& state, std::string country);
// The ticket is taken when the refresh is asked for: a sign-out before it runs voids it.
asio::awaitable<void> prefetch_connect(StatePtr state, std::string country, SessionTicket ticket);

}  // namespace tarnwell::backend
