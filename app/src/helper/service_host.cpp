/*
 * Accepts clients on the service's pipe and runs a session task for each until told to stop. The
 * process first offers itself to the service manager; if that did not start it, the same loop runs
 * in the foreground. The two ways differ in the stop condition they pass in: a watched flag set by
 * the control handler, or a signal. On the way out the tasks are aborted and joined, then sessions
 * still held are torn down, and only then is the pipe closed.
 */
#include "helper/service_host.h"

#include <csignal>
#include <exception>

#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "helper/handlers.h"
#include "helper/loop_context.h"
#if !defined(_WIN32)
#include "helper/owner_uid.h"
#endif
#include "helper/service_session.h"
#include "helper/state_slot.h"
#include "helper/tw_net_starter.h"
#include "tw/log.h"

namespace tarnwell::helper::service::win {
namespace {

// One accepted client: its session task and the record it serves.
struct Served {
  tw::async::TaskHandle<void> task;
  // Shared with the session's context, so the loop can still reach the state after the task is
  // over.
  std::shared_ptr<StateSlot> slot;
};

// How the loop learns that it should stop, and what it reports then.
struct StopCondition {
  // Called again on each pass of the accept loop, so it must give a fresh wait every time.
  std::function<asio::awaitable<void>()> wait;
  // Runs when the wait has won, before the sessions are aborted.
  std::function<void()> on_stop;
};

asio::awaitable<void> until_true(StopReader stop) {
  for (;;) {
    // Looked at before the first wait, so a stop that was set earlier ends this at once.
    if (stop.borrow_and_update()) co_return;
    auto changed = stop.changed();
    auto status = co_await std::move(changed);
    if (!status) co_return;  // the writing end is gone
  }
}

asio::awaitable<void> until_signal(std::shared_ptr<asio::signal_set> signals) {
  asio::error_code ec;
  auto wait = signals->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  auto number = co_await std::move(wait);
  (void)number;
  // Cancelled because a client came first: no stop. Any other failed wait stops the loop,
  // which could not be stopped otherwise.
  if (ec == asio::error::operation_aborted) throw asio::system_error(ec);
}

LoopContext build_context(tw::async::RuntimeHandle runtime, const ServiceOptions& options) {
  return helper::build_context(runtime, options.make_starter, options.loop, options.watch, options.ping);
}

// Tears down every session still held by a record the sessions left, and waits for it.
asio::awaitable<void> stop_all(std::vector<Served> served) {
  // Sessions are stopped one after another, so the whole wait is the sum of the teardowns.
  for (auto& s : served) {
    if (auto state = s.slot->take()) {
      auto stop = stop_session(std::move(state));
      co_await std::move(stop);
    }
  }
}

asio::awaitable<tw::Status> serve_loop(StopCondition stop, LoopContext context, ServiceOptions options) {
  // Comes before the pipe exists, so leftovers of an earlier run are dealt with before a client
  // can start a new session. A failed replay is logged and does not keep the service from
  // starting.
  restore_at_start(options.recovery);

  auto executor = co_await asio::this_coro::executor;
  auto server = create_pipe(executor, options);
  if (!server) {
    co_return tw::fail(std::move(server).error().context(
        fmt::format("create {} (another instance running, or the name is squatted?)", options.pipe_path.string())));
  }
  TW_INFO(kLogTarget, "service listening on {}", options.pipe_path.string());

#if !defined(_WIN32)
  // Read once per run of the loop: a record changed later counts from the next start.
  const std::uint32_t owner = options.owner_uid ? options.owner_uid() : service_owner_uid();
#endif
  // The single permit is shared by the session tasks of all clients, so it must be made outside
  // the loop.
  auto admission = std::make_shared<tw::async::Semaphore>(1);
  std::vector<Served> served;

  tw::Status end_of_loop;
  for (;;) {
    auto stopped = stop.wait();
    auto accept = (*server)->accept();
    // Races the stop against the next client. The stop side is tested first, and the accept result
    // may be read only when that side is empty.
    auto first = tw::async::first_of(std::move(stopped), std::move(accept));
    auto outcome = co_await std::move(first);
    if (outcome.first) {
      stop.on_stop();
      break;
    }
    tw::Result<platform::PipeEnd>& end = *outcome.second;
    if (!end && platform::pipe_instance_lost(end.error())) {
      // No instance waits for the next client: nothing more can be served, and the service
      // manager's failure actions restart the service.
      end_of_loop = tw::fail(std::move(end).error());
      break;
    }
    if (!end) {
      TW_WARN(kLogTarget, "pipe accept: {}", end.error().report());
      // Other accept errors may pass, so the loop tries again; the pause keeps a lasting error
      // from spinning it.
      auto nap = tw::async::sleep_for(options.accept_retry);
      co_await std::move(nap);
      continue;
    }
    const std::string label = end->peer ? fmt::format("pid {}", end->peer->pid) : std::string("pid ?");
#if defined(_WIN32)
    // The pipe's security descriptor admitted the client; Windows compares no owner.
    const std::optional<OwnerCheck> check;
#else
    // Credentials the system cannot tell belong to nobody the service admits.
    const std::optional<OwnerCheck> check = OwnerCheck{end->peer ? end->peer->uid : UINT32_MAX, owner};
#endif
    // Each client gets its own slot, and with_slot() ties a context to it while the original stays
    // here for the next client.
    auto slot = std::make_shared<StateSlot>();
    auto body = [label, socket = std::move(end->socket), check, admission,
                 ctx = with_slot(context, slot)]() mutable -> asio::awaitable<void> {
      auto op = service::session(label, std::move(socket), check, admission, std::move(ctx));
      co_await std::move(op);
    };
    // Finished tasks are swept out only after a new client was added, so the last ones stay listed
    // until someone else connects or the loop ends.
    served.push_back({context.runtime.spawn(std::move(body)), slot});
    // Finished sessions go, so the list does not grow with past clients.
    std::erase_if(served, [](Served& s) { return s.task.try_take().has_value(); });
  }

  // All are aborted before the first join, so they wind down side by side and the wait is about
  // that of the slowest.
  for (auto& s : served) s.task.abort();
  for (auto& s : served) {
    auto join = s.task.join();
    auto ended = co_await std::move(join);
    (void)ended;
  }
  // The aborted sessions stopped their tunnels on the way out; stop them once more here so
  // that no teardown is still running when the process goes.
  auto teardown = stop_all(std::move(served));
  co_await std::move(teardown);
  server->reset();
  // A lost pipe takes the same way out as a stop, and its error is returned only after the
  // sessions are down.
  if (!end_of_loop) co_return end_of_loop;
  TW_INFO(kLogTarget, "service stopped");
  co_return tw::Status{};
}

}  // namespace

ServiceOptions ServiceOptions::fixed() {
  ServiceOptions options;
  // Used by the foreground run alone; under the service manager the stop comes through the control
  // handler.
  options.stop_signals = {SIGINT, SIGTERM};
  return options;
}

tw::Result<std::unique_ptr<platform::PipeServer>> create_pipe(asio::any_io_executor executor,
                                                              const ServiceOptions& options) {
  return options.pipes->serve(std::move(executor), options.pipe_path);
}

// Sets the flag and returns without waiting for any teardown; the accept loop notices the change
// by itself. A control that is not listed is answered as not implemented.
std::uint32_t control_handler(std::uint32_t control, std::uint32_t, void*, const StopSender& stop) {
  switch (control) {
    case platform::kControlStop:
    case platform::kControlShutdown:
    case platform::kControlPreshutdown:
      stop.send(true);
      return platform::kNoError;
    case platform::kControlInterrogate:
      return platform::kNoError;
    default:
      return platform::kErrorCallNotImplemented;
  }
}

asio::awaitable<tw::Status> serve(StopReader stop, platform::StatusHandle status, LoopContext context,
                                  ServiceOptions options) {
  // Copied out because options is moved into serve_loop() below, and on_stop runs after that.
  platform::ServiceDispatcher* dispatcher = options.dispatcher;
  StopCondition condition;
  condition.wait = [stop]() { return until_true(stop); };
  condition.on_stop = [dispatcher, status] {
    platform::ServiceStatus pending;
    pending.current_state = platform::kServiceStopPending;
    // Tells the service manager how long the stop may take before it should expect another report.
    pending.wait_hint = kStopWaitHint;
    (void)dispatcher->set_status(status, pending);  // a failed report changes nothing
  };
  auto op = serve_loop(std::move(condition), std::move(context), std::move(options));
  auto end = co_await std::move(op);
  co_return end;
}

asio::awaitable<tw::Status> serve_foreground(LoopContext context, ServiceOptions options) {
  auto executor = co_await asio::this_coro::executor;
  auto signals = std::make_shared<asio::signal_set>(executor);
  bool installed = true;
  for (int number : options.stop_signals) {
    asio::error_code ec;
    signals->add(number, ec);
    // One signal that cannot be added is enough to count as having no listener, even if others
    // were added.
    if (ec) installed = false;
  }
  StopCondition condition;
  if (installed && !options.stop_signals.empty()) {
    condition.wait = [signals]() { return until_signal(signals); };
  } else {
    // Without a listener nothing could stop the loop: it stops at once.
    condition.wait = []() -> asio::awaitable<void> { co_return; };
  }
  condition.on_stop = [] {};
  auto op = serve_loop(std::move(condition), std::move(context), std::move(options));
  auto end = co_await std::move(op);
  co_return end;
}

void service_main(std::vector<std::string> arguments, const ServiceOptions& options) {
  (void)arguments;  // the start arguments are not used
  platform::ServiceDispatcher& dispatcher = *options.dispatcher;
  auto stop = std::make_shared<StopSender>(tw::async::Watch<bool>::make(false));
  // Subscribed before the handler is registered, so a stop that arrives during startup is already
  // in the flag when the loop first looks.
  StopReader reader = stop->subscribe();

  tw::Status result;
  auto handle = dispatcher.register_control_handler(
      kServiceName, [stop](std::uint32_t control, std::uint32_t event_type, void* data) {
        return control_handler(control, event_type, data, *stop);
      });
  // Without a handle no status can be reported, so this failure reaches only the log.
  if (!handle) {
    result = tw::fail(std::move(handle).error().context("register control handler"));
  } else {
    // Running is reported before the runtime and the pipe exist. If either then fails, the service
    // manager sees a stop with exit code 1, not a failed start.
    platform::ServiceStatus running;
    running.current_state = platform::kServiceRunning;
    running.controls_accepted = platform::kAcceptStop | platform::kAcceptShutdown;
    auto reported = dispatcher.set_status(*handle, running);
    if (!reported) {
      result = tw::fail(std::move(reported).error());
    } else {
      tw::Status served;
      auto runtime = tw::async::Runtime::create(
          {.workers = 3, .name = "service", .shutdown_timeout = options.shutdown_limit});
      if (!runtime) {
        served = tw::fail(std::move(runtime).error());
      } else {
        auto body = [reader = std::move(reader), status = *handle,
                     context = build_context((*runtime)->handle(), options),
                     options]() mutable -> asio::awaitable<tw::Status> {
          auto op = serve(std::move(reader), status, std::move(context), std::move(options));
          auto end = co_await std::move(op);
          co_return end;
        };
        auto end = (*runtime)->block_on(std::move(body));
        (*runtime)->shutdown(options.shutdown_limit);
        // Two results are nested here: the outer one tells whether the body ran to its end, the
        // inner one is what the loop returned.
        served = end ? std::move(*end) : tw::Status(tw::fail(std::move(end).error()));
      }
      if (!served) TW_ERROR(kLogTarget, "service stopped with error: {}", served.error().report());
      // Reported after the runtime is shut down, since the process may end once the service
      // manager knows that the service has stopped.
      platform::ServiceStatus stopped;
      stopped.current_state = platform::kServiceStopped;
      stopped.win32_exit_code = served ? 0 : 1;
      auto final_report = dispatcher.set_status(*handle, stopped);
      // The loop's own error comes before that of the final report, which the next line then logs
      // so that it is not lost.
      result = served ? std::move(final_report) : std::move(served);
      if (!served && !final_report) TW_ERROR(kLogTarget, "service failed: {}", final_report.error().report());
    }
  }
  if (!result) TW_ERROR(kLogTarget, "service failed: {}", result.error().report());
}

tw::Status run(ServiceOptions options) {
  // The callback borrows options, so it must not be called after run() has returned.
  auto dispatched = options.dispatcher->start_dispatcher(
      kServiceName, [&options](std::vector<std::string> arguments) { service_main(std::move(arguments), options); });
  if (dispatched) return {};
  // This one error means that no service manager is waiting for the process, as when it is started
  // from a console. Any other is a real failure and is returned.
  if (platform::service_error_code(dispatched.error()) != platform::kErrorFailedServiceControllerConnect) {
    return tw::fail(std::move(dispatched).error().context("start service dispatcher"));
  }
  TW_INFO(kLogTarget, "not started by the service manager; serving in the foreground (Ctrl+C stops)");
  auto runtime =
      tw::async::Runtime::create({.workers = 3, .name = "service", .shutdown_timeout = options.shutdown_limit});
  if (!runtime) return tw::fail(std::move(runtime).error());
  // The body gets a copy of options, because shutdown_limit is read from the original after
  // block_on().
  auto body = [context = build_context((*runtime)->handle(), options),
               options]() mutable -> asio::awaitable<tw::Status> {
    auto op = serve_foreground(std::move(context), std::move(options));
    auto end = co_await std::move(op);
    co_return end;
  };
  auto end = (*runtime)->block_on(std::move(body));
  (*runtime)->shutdown(options.shutdown_limit);
  // A failure to run the body comes first; otherwise the loop's own status is the result.
  if (!end) return tw::fail(std::move(end).error());
  return std::move(*end);
}

}  // namespace tarnwell::helper::service::win
