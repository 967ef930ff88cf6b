#include "helper/command_loop.h"

#include <exception>

#include <asio/cancellation_state.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>

#include "helper/handlers.h"
#include "tw_engine/router.h"

namespace tarnwell::helper {

namespace {

using Clock = std::chrono::steady_clock;
using tw_protocol::HelperCommand;
using tw_protocol::HelperEvent;

HelperEvent::Result ok_result(const char* command) { return {command, true, std::nullopt}; }

// What a dispatched command asks of the loop.
enum class Next { read_on, end };

// The loop's own tasks beside its commands.
struct LoopTasks {
  tw::async::TaskHandle<void> ping;  // the latest ping's, until the next ping has waited for it
};

asio::awaitable<Next> dispatch(HelperCommand command, const std::shared_ptr<HelperState>& state,
                               const EventSender& events, const LoopContext& context, LoopTasks& tasks) {
  if (auto* start = std::get_if<HelperCommand::Start>(&command)) {
    auto op = handle_start(std::move(*start), state, events);
    co_await std::move(op);
  } else if (auto* update = std::get_if<HelperCommand::UpdateRouting>(&command)) {
    auto lock = state->mutex.lock();
    auto guard = co_await std::move(lock);
    state->routing = std::move(update->routing);
    apply_lists(*state);
    guard.unlock();
    events.send(ok_result("update_routing"));
  } else if (auto* adblock = std::get_if<HelperCommand::SetAdblock>(&command)) {
    std::vector<std::string> kept;
    for (auto& domain : adblock->domains) {
      if (tw_engine::router::is_valid_domain(domain)) kept.push_back(std::move(domain));
    }
    auto lock = state->mutex.lock();
    auto guard = co_await std::move(lock);
    state->adblock = std::move(kept);
    apply_lists(*state);
    guard.unlock();
    events.send(ok_result("set_adblock"));
  } else if (auto* ping = std::get_if<HelperCommand::Ping>(&command)) {
    // One ping at a time, each within its limit: the next waits for the one measuring, so
    // that every ping still gets its answer and no more of them than one hold threads.
    if (tasks.ping) {
      auto join = tasks.ping.join();
      auto ended = co_await std::move(join);
      (void)ended;
    }
    auto lock = state->mutex.lock();
    auto guard = co_await std::move(lock);
    auto protector = state->session ? state->session->protector() : nullptr;
    guard.unlock();
    auto task = [hosts = std::move(ping->hosts), events, protector, runtime = context.runtime,
                 options = context.ping]() mutable -> asio::awaitable<void> {
      auto op = ping_hosts(std::move(hosts), std::move(events), std::move(protector), runtime, std::move(options));
      co_await std::move(op);
    };
    tasks.ping = context.runtime.spawn(std::move(task));  // its answer comes when it is ready
  } else if (std::holds_alternative<HelperCommand::Stop>(command)) {
    auto op = stop_session(state);
    co_await std::move(op);
    events.send(HelperEvent::State{tw_protocol::TunnelState::stopped, std::nullopt});
    events.send(ok_result("stop"));
  } else if (std::holds_alternative<HelperCommand::Shutdown>(command)) {
    co_return Next::end;
  }
  co_return Next::read_on;  // a heartbeat has been counted by arriving
}

// Carries out the path watcher's restart unless a start or stop came since it was decided.
asio::awaitable<void> restart_session(RestartRequest request, const std::shared_ptr<HelperState>& state,
                                      const EventSender& events) {
  auto lock = state->mutex.lock();
  auto guard = co_await std::move(lock);
  const bool current = state->start_seq == request.seq;
  guard.unlock();
  if (!current) co_return;
  auto op = handle_start(std::move(request.params), state, events);
  co_await std::move(op);
}

using ReadResult = tw::Result<std::optional<tw::json::Line>>;

// What one read wait gave: a line, the end, or nothing yet.
struct LineOutcome {
  bool ended = false;
  tw::Status status;
};

asio::awaitable<LineOutcome> on_read(ReadResult got, Clock::time_point& last_seen,
                                     const std::shared_ptr<HelperState>& state, const EventSender& events,
                                     const LoopContext& context, LoopTasks& tasks) {
  if (!got) {
    if (got.error().kind() != tw::async::Errc::timeout) co_return LineOutcome{true, tw::fail(std::move(got.error()))};
    if (Clock::now() - last_seen > context.loop.heartbeat_limit) {
      co_return LineOutcome{true, tw::fail("GUI stopped heart-beating")};
    }
    co_return LineOutcome{};
  }
  if (!*got) co_return LineOutcome{true, tw::Status{}};
  const tw::json::Line line = std::move(**got);
  last_seen = Clock::now();
  if (line.too_long) co_return LineOutcome{true, tw::fail("oversized message")};
  auto command = HelperCommand::from_line(line);
  if (!command) {
    events.send(HelperEvent::Result{"?", false, "bad command: " + command.error().text()});
    co_return LineOutcome{};
  }
  auto op = dispatch(std::move(*command), state, events, context, tasks);
  const Next what = co_await std::move(op);
  co_return LineOutcome{what == Next::end, tw::Status{}};
}

asio::awaitable<tw::Status> read_loop(LineSource& source, RestartReceiver& restarts,
                                      const std::shared_ptr<HelperState>& state, const EventSender& events,
                                      const LoopContext& context) {
  auto last_seen = Clock::now();
  bool restarts_open = true;
  LoopTasks tasks;
  for (;;) {
    auto next = source.next();
    auto bounded = tw::async::with_timeout(context.loop.read_wait, std::move(next));
    std::optional<ReadResult> got;
    std::optional<RestartRequest> restart;
    if (restarts_open) {
      // A restart ends the wait for a line; the reader keeps a partial line for the next.
      auto asked = restarts.recv();
      auto first = tw::async::first_of(std::move(bounded), std::move(asked));
      auto both = co_await std::move(first);
      got = std::move(both.first);
      if (both.second && *both.second) {
        restart = std::move(**both.second);
      } else if (both.second) {
        restarts_open = false;
      }
    } else {
      got = co_await std::move(bounded);
    }
    // A line read in the same instant goes first: the client's stop or start voids the restart.
    if (got) {
      auto op = on_read(std::move(*got), last_seen, state, events, context, tasks);
      auto outcome = co_await std::move(op);
      if (outcome.ended) co_return std::move(outcome.status);
    }
    if (restart) {
      auto op = restart_session(std::move(*restart), state, events);
      co_await std::move(op);
    }
  }
}

}  // namespace

asio::awaitable<tw::Status> serve_connection(Stream connection, LoopContext context) {
  auto halves = split_stream(std::move(connection));
  if (!halves) co_return tw::fail(std::move(halves).error());

  auto [events_tx, events_rx] = tw::async::UnboundedQueue<HelperEvent>::make();
  EventSender events = std::move(events_tx);
  auto stalled = std::make_shared<std::atomic<bool>>(false);
  auto writer_body = [rx = std::move(events_rx), half = std::move(halves->second), limit = context.loop.max_unread,
                      stalled]() mutable -> asio::awaitable<void> {
    auto op = event_writer(std::move(rx), std::move(half), limit, stalled);
    co_await std::move(op);
  };
  tw::async::TaskHandle<void> writer = context.runtime.spawn(std::move(writer_body));

  auto state = std::make_shared<HelperState>(context.runtime, context.starter);
  if (context.on_state) context.on_state(state);

  auto stats_body = [state, events, options = context.watch]() -> asio::awaitable<void> {
    auto op = stats_watch(state, events, options);
    co_await std::move(op);
  };
  auto [restarts_tx, restarts_rx] = tw::async::UnboundedQueue<RestartRequest>::make();
  auto path_body = [state, events, restarts = std::move(restarts_tx), options = context.watch]() -> asio::awaitable<void> {
    auto op = path_watch(state, events, restarts, options);
    co_await std::move(op);
  };
  tw::async::TaskHandle<void> stats = context.runtime.spawn(std::move(stats_body));
  tw::async::TaskHandle<void> path = context.runtime.spawn(std::move(path_body));

  auto source = std::make_unique<LineSource>(std::move(halves->first), context.loop.max_line);

  tw::Status end;
  std::exception_ptr cancelled;
  try {
    auto loop = read_loop(*source, restarts_rx, state, events, context);
    end = co_await std::move(loop);
  } catch (...) {
    // A pipe handle closed by the writer's cut aborts the read like a cancel.
    if (!stalled->load()) cancelled = std::current_exception();
  }
  // The writer cut a client that left its events unread; whatever the read saw then.
  if (stalled->load()) end = tw::fail("GUI stopped reading its events");
  // Cancelled from outside (the helper's GUI-process watch won): the ending below still
  // has to run, so later waits must not be cancelled again.
  if (cancelled || stalled->load()) {
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  }

  // The watchers go first, so that no report is queued after the stop below. A restart the
  // path watcher asked for runs only in the read loop, which has ended.
  stats.abort();
  path.abort();
  auto stats_join = stats.join();
  auto stats_end = co_await std::move(stats_join);
  auto path_join = path.join();
  auto path_end = co_await std::move(path_join);
  (void)stats_end;
  (void)path_end;

  auto stop = stop_session(state);
  co_await std::move(stop);
  // Also a teardown whose waiter was cancelled ends before the connection does.
  auto settled = await_teardowns(state);
  co_await std::move(settled);

  { EventSender gone = std::move(events); }
  auto writer_end = writer.join();
  auto drain = tw::async::with_timeout(context.loop.writer_drain, std::move(writer_end));
  auto drained = co_await std::move(drain);
  (void)drained;  // a writer still busy is left alone

  source.reset();
  state.reset();
  if (cancelled) std::rethrow_exception(cancelled);
  co_return end;
}

asio::awaitable<tw::Status> command_loop(Stream connection, LoopContext context) {
  auto serve = serve_connection(std::move(connection), std::move(context));
  auto end = co_await std::move(serve);
  co_return end;
}

}  // namespace tarnwell::helper
