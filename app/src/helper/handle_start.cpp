#include "helper/engine_config.h"
#include "helper/handlers.h"
#include "tw/log.h"

namespace tarnwell::helper {

namespace {

using tw_protocol::HelperEvent;
using tw_protocol::TunnelState;

// A session left over by a start that raced this one; torn down on the pool whatever
// happens to the task that holds it.
struct Leftover {
  tw::async::RuntimeHandle runtime;
  std::unique_ptr<RunningSession> session;
  Leftover(tw::async::RuntimeHandle r, std::unique_ptr<RunningSession> s) : runtime(std::move(r)), session(std::move(s)) {}
  Leftover(Leftover&&) = default;
  ~Leftover() { drop_detached(runtime, std::move(session)); }
};

}  // namespace

asio::awaitable<void> handle_start(tw_protocol::StartParams params, std::shared_ptr<HelperState> state,
                                   EventSender events) {
  auto stop = stop_session(state);
  co_await std::move(stop);

  auto lock = state->mutex.lock();
  auto guard = co_await std::move(lock);
  ++state->start_seq;
  const std::uint64_t seq = state->start_seq;
  state->routing = params.routing.clone();
  state->last_start = params.clone();
  auto plan = engine_config(params, state->adblock);
  if (!plan) {
    guard.unlock();
    events.send(HelperEvent::State{TunnelState::failed, chain(plan.error())});
    co_return;
  }
  events.send(HelperEvent::State{TunnelState::probing, std::nullopt});
  TW_INFO(kLogTarget, "starting session to {}", params.server);

  // The path watcher's restart can run beside a start of the client: whatever that start
  // left since the stop above is cancelled, and the new task waits for its rollback.
  tw::async::TaskHandle<void> previous = std::move(state->start_task);
  previous.abort();
  Leftover leftover(state->runtime, std::move(state->session));
  auto task = [plan = std::move(*plan), server = params.server, state, events, seq, previous = std::move(previous),
               leftover = std::move(leftover)]() mutable -> asio::awaitable<void> {
    if (previous) {
      auto join = previous.join();
      auto ended = co_await std::move(join);
      (void)ended;
    }
    auto drop = drop_on_pool(state, std::move(leftover.session));
    co_await std::move(drop);
    // A teardown whose waiter went away (a restart or a loop cut short) still holds the
    // network state: the new session starts after it.
    auto settled = await_teardowns(state);
    co_await std::move(settled);
    auto run = run_session(std::move(plan), std::move(server), std::move(state), std::move(events), seq);
    co_await std::move(run);
  };
  state->start_task = state->runtime.spawn(std::move(task));
}

}  // namespace tarnwell::helper
