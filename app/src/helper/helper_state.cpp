#include "helper/helper_state.h"

namespace tarnwell::helper {

HelperState::HelperState(tw::async::RuntimeHandle runtime_handle, std::shared_ptr<SessionStarter> session_starter)
    : runtime(std::move(runtime_handle)), starter(std::move(session_starter)) {}

HelperState::~HelperState() { drop_detached(runtime, std::move(session)); }

void drop_detached(tw::async::RuntimeHandle runtime, std::unique_ptr<RunningSession> session) {
  if (!session) return;
  // The pool runs the job although its awaitable is dropped; a pool that no longer takes
  // jobs destroys it here, and the session's own destructor tears it down.
  auto job = [s = std::move(session)]() mutable {
    s->teardown();
    s.reset();
  };
  auto ignored = runtime.spawn_blocking(std::move(job));
  (void)ignored;
}

asio::awaitable<void> drop_on_pool(std::shared_ptr<HelperState> state, std::unique_ptr<RunningSession> session) {
  if (!session) co_return;
  auto acquire = state->teardowns.acquire(1);
  auto unit = co_await std::move(acquire);
  // The job owns the unit: a waiter cancelled below leaves the teardown counted as running.
  auto job = [s = std::move(session), held = std::move(unit)]() mutable {
    s->teardown();
    s.reset();
    if (held) held->release();
  };
  auto op = state->runtime.spawn_blocking(std::move(job));
  auto done = co_await std::move(op);
  (void)done;  // a panicked teardown is swallowed
}

asio::awaitable<void> await_teardowns(std::shared_ptr<HelperState> state) {
  auto acquire = state->teardowns.acquire(HelperState::kTeardownUnits);
  auto all = co_await std::move(acquire);
  (void)all;  // given back at once
}

std::string chain(const tw::Error& error) { return error.report(); }

}  // namespace tarnwell::helper
