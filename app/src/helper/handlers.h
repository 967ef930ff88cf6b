#pragma once
// The handlers behind the privileged side's commands, and the session task.

#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "helper/helper_state.h"
#include "helper/running_session.h"
#include "tw_protocol/protocol.h"

namespace tarnwell::helper {

// Stops a running session, stores the routing and the parameters, builds the plan and
// reports "failed" or "probing"; then spawns the session task, which first waits for the
// rollback of an earlier start that it cancelled.
asio::awaitable<void> handle_start(tw_protocol::StartParams params, std::shared_ptr<HelperState> state,
                                   EventSender events);

// Raises start_seq, takes the session and the pending session task out, cancels that
// task and waits for its rollback, then tears the session down on the blocking pool and
// waits for that. Sends no event.
asio::awaitable<void> stop_session(std::shared_ptr<HelperState> state);

// With `state` locked by the caller: puts the stored lists into the running session's
// packet engine. Without a session the lists only wait for the next start.
void apply_lists(HelperState& state);

// The session task: runs the session start, then under the lock stores and reports the
// session ("connected") or the failure ("failed"), unless start_seq moved on meanwhile;
// then its result is thrown away (a started session torn down on the blocking pool).
asio::awaitable<void> run_session(SessionPlan plan, std::string server, std::shared_ptr<HelperState> state,
                                  EventSender events, std::uint64_t seq);

}  // namespace tarnwell::helper
