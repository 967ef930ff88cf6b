#pragma once
// The command loop's context as a role (the service, the helper) builds it on its runtime.

#include <functional>
#include <memory>

#include "helper/command_loop.h"
#include "tw/async.h"

namespace tarnwell::helper {

// The session starter of a role on its runtime; empty: the real network session.
using StarterFactory = std::function<std::shared_ptr<SessionStarter>(tw::async::RuntimeHandle)>;

LoopContext build_context(tw::async::RuntimeHandle runtime, const StarterFactory& make_starter, const LoopOptions& loop,
                          const WatchOptions& watch, const PingOptions& ping);

}  // namespace tarnwell::helper
