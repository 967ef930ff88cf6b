#include "helper/handlers.h"

namespace tarnwell::helper {

asio::awaitable<void> stop_session(std::shared_ptr<HelperState> state) {
  auto lock = state->mutex.lock();
  auto guard = co_await std::move(lock);
  ++state->start_seq;
  std::unique_ptr<RunningSession> session = std::move(state->session);
  tw::async::TaskHandle<void> pending = std::move(state->start_task);
  guard.unlock();

  if (pending) {
    // Inside the session start the cancel rolls it back; past it, the task finds its
    // number stale and tears its session down itself. Either way it ends soon.
    pending.abort();
    auto join = pending.join();
    auto ended = co_await std::move(join);
    (void)ended;
  }
  auto drop = drop_on_pool(state, std::move(session));
  co_await std::move(drop);
}

}  // namespace tarnwell::helper
