/*
 * Brings one session up and puts it into the shared state. The slow start runs without the state
 * lock; the lock is taken afterwards to store the session or report the failure. The sequence
 * number handed to this task tells whether its result is still wanted by then.
 */
#include <asio/cancellation_state.hpp>
#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>

#include "helper/handlers.h"
#include "tw/log.h"

namespace tarnwell::helper {

using tw_protocol::HelperEvent;
using tw_protocol::TunnelState;

asio::awaitable<void> run_session(SessionPlan plan, std::string server, std::shared_ptr<HelperState> state,
                                  EventSender events, std::uint64_t seq) {
  tw::Result<std::unique_ptr<RunningSession>> started = tw::fail("the session start did not run");
  bool cancelled = false;
  auto start = state->starter->start(std::move(plan));
  try {
    started = co_await std::move(start);
  } catch (const asio::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
    cancelled = true;
  }
  if (cancelled) {
    // The start unwound before it returned, which undid what it had done.
    TW_INFO(kLogTarget, "start of the session to {} cancelled and rolled back", server);
    throw asio::system_error(asio::error::operation_aborted);
  }

  // From here a cancel could only leave a session behind on a worker thread: finish the
  // few bounded steps left instead.
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  auto lock = state->mutex.lock();
  auto guard = co_await std::move(lock);
  std::unique_ptr<RunningSession> discard;
  // If this task has 4 and the state says 5 by now, its session is discarded and its failure goes
  // unreported, so an old start cannot overwrite a newer one.
  if (state->start_seq == seq) {
    if (!started) {
      const std::string text = chain(started.error());
      TW_WARN(kLogTarget, "session to {} failed: {}", server, text);
      events.send(HelperEvent::State{TunnelState::failed, text});
    } else {
      // Read before the session is moved away on the lines below.
      std::string detail = (*started)->node_address();
      // Moved out, not overwritten, since destroying the old session here would happen under the
      // lock.
      discard = std::move(state->session);
      state->session = std::move(*started);
      events.send(HelperEvent::State{TunnelState::connected, std::move(detail)});
    }
  } else if (started) {
    discard = std::move(*started);
  }
  // Released first, so a blocking teardown does not hold up other users of the state.
  guard.unlock();
  auto drop = drop_on_pool(state, std::move(discard));
  co_await std::move(drop);
}

}  // namespace tarnwell::helper
