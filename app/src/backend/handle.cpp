/*
 * Runs the backend on a thread of its own, joined to the caller by a command queue and an event
 * queue. Starting it hands the far ends of both queues to the thread, which builds the runtime,
 * the API client and the shared state, then blocks in the main loop. The loop dispatches commands
 * in order until the queue closes, then stops the tunnel and saves the usage. The state must be
 * complete before the loop starts, since its first steps already use the emitter, the tasks and
 * the tunnel controller.
 */
#include "backend/handle.h"

#include <cstdlib>
#include <thread>

#include "backend/account.h"
#include "backend/dispatch.h"
#include "backend/site_origin.h"
#include "platform/thread.h"
#include "platform/url_opener.h"
#include "store/data_dir.h"
#include "tw/async/timeout.h"
#include "tw/log.h"
#include "tw_api/client/agent.h"
#include "tw_api/client/compiled_in.h"
#include "vpn/helper_vpn.h"
#include "vpn/mock_vpn.h"
#include "version.h"

namespace tarnwell::backend {

namespace {

constexpr const char* kTarget = "tarnwell::backend";
constexpr std::string_view kVersion = tarnwell::kVersion;

// The system's browser, through the platform's opener (absolute https URLs only).
OpenUrl system_open_url() {
  return [](const std::string& url) -> tw::Status { return platform::system_url_opener().open(url); };
}

}  // namespace

std::shared_ptr<vpn::Vpn> choose_vpn(tw::async::RuntimeHandle runtime, const EnvProbe& env_has,
                                     const std::filesystem::path& helper_dir) {
  // Only the presence of the variable counts, its value is not read. The probe is a parameter, so
  // the choice can be made without the real environment.
  if (env_has("TARNWELL_MOCK")) return std::make_shared<vpn::MockVpn>(std::move(runtime));
  return std::make_shared<vpn::HelperVpn>(std::move(runtime), helper_dir);
}

asio::awaitable<void> run(StatePtr state, tw::async::UnboundedReceiver<BackendCommand> commands,
                          std::chrono::milliseconds refresh_period, std::chrono::milliseconds shutdown_pause) {
  emit_usage(*state);
  // The tunnel watcher is spawned before the first command is taken, so it is already under way
  // when a Connect arrives.
  state->runtime.spawn([s = state] { return s->tasks.watch_tunnel_events(s); });
  state->runtime.spawn([s = state, refresh_period] { return refresh_account_every_10_min(s, refresh_period); });
  emit_service_status(*state, false, std::nullopt);
  for (;;) {
    auto next = commands.recv();
    auto command = co_await std::move(next);
    // An empty result means the queue is closed, which is the normal way to end the loop.
    if (!command) break;
    dispatch(state, std::move(*command));
  }
  TW_DEBUG(kTarget, "command queue closed; shutting down");
  state->vpn->stop();
  state->vpn->shutdown();
  // Saving comes after the pause, so usage counted while the tunnel goes down is written too.
  auto pause = tw::async::sleep_for(shutdown_pause);
  co_await std::move(pause);
  save_usage(*state);
}

void thread_main(tw::async::UnboundedSender<BackendEvent> events, std::string language,
                 std::optional<std::string> token, std::optional<std::string> device_id,
                 std::function<void()> repaint, tw::async::UnboundedReceiver<BackendCommand> commands,
                 BackendSetup setup) {
  auto runtime = tw::async::Runtime::create({.workers = 2, .name = "backend-rt"});
  if (!runtime) {
    TW_ERROR(kTarget, "build the backend runtime: {}", runtime.error().report());
    // Nothing can work without the runtime, so the process ends here instead of leaving a handle
    // that nobody serves.
    std::abort();
  }
  auto& rt = **runtime;

  std::vector<std::string> urls = setup.base_urls.empty() ? tw_api::client::compiled_base_urls() : setup.base_urls;
  auto agent = setup.agent ? setup.agent : tw_api::client::make_agent(kVersion);
  auto api = std::make_shared<tw_api::ApiClient>(std::move(urls), std::move(agent), std::string(kVersion));
  // Token, language and device id are set before the loop starts, so the first account refresh
  // already carries them.
  api->set_token(std::move(token));
  api->set_language(std::move(language));
  api->set_device_id(std::move(device_id));

  auto dir = std::make_shared<const std::filesystem::path>(setup.data_dir ? *setup.data_dir : store::data_dir());
  // The clock can be replaced by the setup; its day and month are passed to the reading of the
  // stored usage.
  const auto now = setup.clock ? setup.clock() : std::chrono::system_clock::now();
  Usage usage = read_usage(*dir, day_and_month(now));

  std::shared_ptr<vpn::Vpn> controller;
  // A controller from the setup takes precedence, and the environment is then not consulted at
  // all.
  if (setup.make_vpn) {
    controller = setup.make_vpn(rt.handle());
  } else {
    const EnvProbe env_has = [](const char* name) { return std::getenv(name) != nullptr; };
    controller = choose_vpn(rt.handle(), env_has, store::helper_dir());
  }

  auto state = std::make_shared<BackendState>();
  state->runtime = rt.handle();
  state->emitter = Emitter{std::move(events), std::move(repaint)};
  state->api = std::move(api);
  state->data_dir = std::move(dir);
  state->vpn = std::move(controller);
  state->sealer = std::move(setup.sealer);
  state->service = setup.service ? std::move(setup.service) : system_service_control();
  state->open_url = setup.open_url ? std::move(setup.open_url) : system_open_url();
  state->site_origin = setup.site_origin ? *setup.site_origin : std::string(compiled_site_origin());
  // Each replaceable part follows the same rule: the setup's own if given, otherwise the real one.
  state->tasks = setup.tasks ? std::move(*setup.tasks) : default_tasks();
  state->usage = usage;

  const auto refresh_period = setup.refresh_period;
  const auto shutdown_pause = setup.shutdown_pause;
  auto main_loop = [state, commands = std::move(commands), refresh_period, shutdown_pause]() mutable {
    return run(std::move(state), std::move(commands), refresh_period, shutdown_pause);
  };
  auto ended = rt.block_on(std::move(main_loop));
  if (!ended) TW_WARN(kTarget, "backend main loop ended: {}", ended.error().report());
  // This thread's reference is dropped before the runtime shuts down; tasks that still run hold
  // their own.
  state.reset();
  rt.shutdown(std::chrono::seconds(1));
}

BackendHandle start(std::function<void()> repaint, std::optional<std::string> token, std::string language,
                    std::optional<std::string> device_id, BackendSetup setup) {
  // The handle keeps the command sender and the event receiver, the thread gets the opposite ends.
  auto [command_tx, command_rx] = tw::async::UnboundedQueue<BackendCommand>::make();
  auto [event_tx, event_rx] = tw::async::UnboundedQueue<BackendEvent>::make();
  auto end = std::make_shared<ThreadEnd>();
  // Moves the arguments into the thread, so it can be called only once.
  auto spawn = [&] {
    return std::thread([end, events = std::move(event_tx), language = std::move(language), token = std::move(token),
                      device_id = std::move(device_id), repaint = std::move(repaint),
                        commands = std::move(command_rx), setup = std::move(setup)]() mutable {
      platform::set_current_thread_name("backend");
      thread_main(std::move(events), std::move(language), std::move(token), std::move(device_id),
                  std::move(repaint), std::move(commands), std::move(setup));
      // The thread is detached and cannot be joined, so this mark, set after all of the cleanup,
      // is how its end becomes known.
      end->mark();
    });
  };
  try {
    // The std::thread constructor throws std::system_error when the system cannot create a thread.
    spawn().detach();
  } catch (const std::system_error& e) {
    TW_ERROR(kTarget, "backend thread: {}", e.what());
    std::abort();
  }
  return BackendHandle(std::move(command_tx), std::move(event_rx), std::move(end));
}

}  // namespace tarnwell::backend
