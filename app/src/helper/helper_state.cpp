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

asio::awaitable<void> drop_on_pool(tw::async::RuntimeHandle runtime, std::unique_ptr<RunningSession> session) {
  if (!session) co_return;
  auto job = [s = std::move(session)]() mutable {
    s->teardown();
    s.reset();
  };
  auto op = runtime.spawn_blocking(std::move(job));
  auto done = co_await std::move(op);
  (void)done;  // a panicked teardown is swallowed
}

std::string chain(const tw::Error& error) { return error.report(); }

}  // namespace tarnwell::helper
