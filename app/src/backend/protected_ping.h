#pragma once
// The latency ping task: one at a time, the server list, the measurement, the map.

#include <functional>

#include <asio/awaitable.hpp>

#include "backend/latency_ping.h"
#include "backend/state.h"

namespace tarnwell::backend {

// `forced` (the user asked) shows a network failure of the server list too.
asio::awaitable<void> protected_ping(bool forced, StatePtr state, PingLimits limits = {}, DirectProbe probe = {});

// The task as the dispatcher starts it, with the measurement's limits (tests shorten them).
std::function<asio::awaitable<void>(StatePtr, bool)> protected_ping_task(PingLimits limits = {},
                                                                         DirectProbe probe = {});

}  // namespace tarnwell::backend
