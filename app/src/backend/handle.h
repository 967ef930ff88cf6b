#pragma once
// The backend thread and the GUI's end of it: commands go in through an unbounded queue,
// events come out through another; each event also asks the GUI to repaint.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/messages.h"
#include "backend/state.h"
#include "tw/async/runtime.h"
#include "tw/async/unbounded_queue.h"
#include "tw_api/client/send_body.h"

namespace tarnwell::backend {

// Set by the backend thread as its last step.
class ThreadEnd {
 public:
  void mark() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return ended_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
};

class BackendHandle {
 public:
  BackendHandle(tw::async::UnboundedSender<BackendCommand> commands, tw::async::UnboundedReceiver<BackendEvent> events,
                std::shared_ptr<ThreadEnd> end)
      : commands_(std::move(commands)), events_(std::move(events)), end_(std::move(end)) {}

  // Never blocks; dropped without a word when the backend has ended.
  void send(BackendCommand command) const { (void)commands_.send(std::move(command)); }
  // The next pending event, without waiting.
  std::optional<BackendEvent> try_recv() {
    auto event = events_.try_recv();
    if (!event) {
      if (event.error().kind() == tw::async::make_error_code(tw::async::Errc::closed)) ended_ = true;
      return std::nullopt;
    }
    return std::move(*event);
  }
  // True once every event has been taken and the backend has closed its side: it has ended.
  bool ended() const { return ended_; }

  // Closes the command queue, as dropping the handle does, and waits up to `limit` for the
  // backend's closing steps (stop, shutdown, the pause, usage.json) to end. True when they did.
  bool shut_down(std::chrono::milliseconds limit) {
    commands_.close();
    return !end_ || end_->wait(limit);
  }

 private:
  tw::async::UnboundedSender<BackendCommand> commands_;
  tw::async::UnboundedReceiver<BackendEvent> events_;
  std::shared_ptr<ThreadEnd> end_;
  bool ended_ = false;
};

using VpnFactory = std::function<std::shared_ptr<vpn::Vpn>(tw::async::RuntimeHandle)>;
using EnvProbe = std::function<bool(const char* name)>;

// What the thread builds by default; tests replace parts of it.
struct BackendSetup {
  std::vector<std::string> base_urls;                 // empty: the compiled-in two
  std::shared_ptr<tw_api::client::Sender> agent;      // null: the program's agent
  std::optional<std::filesystem::path> data_dir;      // none: the user's data folder
  VpnFactory make_vpn;                                // empty: choose_vpn
  std::shared_ptr<platform::Sealer> sealer;           // null: the user's sealer
  std::shared_ptr<ServiceControl> service;            // null: the machine's
  OpenUrl open_url;                                   // empty: the system's URL opener
  std::optional<std::string> site_origin;             // none: the compiled-in site
  std::optional<Tasks> tasks;                         // none: default_tasks()
  std::chrono::milliseconds refresh_period{std::chrono::seconds(600)};
  std::chrono::milliseconds shutdown_pause{300};
  std::function<std::chrono::system_clock::time_point()> clock;  // empty: the system clock
};

// MockVpn when TARNWELL_MOCK exists (any value, the empty one too), else HelperVpn over the
// helper folder with the link set-up of this build.
std::shared_ptr<vpn::Vpn> choose_vpn(tw::async::RuntimeHandle runtime, const EnvProbe& env_has,
                                     const std::filesystem::path& helper_dir);

// Creates both queues and the thread "backend"; the thread is not joined.
BackendHandle start(std::function<void()> repaint, std::optional<std::string> token, std::string language,
                    std::optional<std::string> device_id, BackendSetup setup = {});

// The thread's body: runtime, client, usage, controller, state, then run() until the
// command queue closes.
void thread_main(tw::async::UnboundedSender<BackendEvent> events, std::string language,
                 std::optional<std::string> token, std::optional<std::string> device_id,
                 std::function<void()> repaint, tw::async::UnboundedReceiver<BackendCommand> commands,
                 BackendSetup setup);

// The main loop: the first Usage, the watcher and the 10-minute refresh, ServiceStatus,
// then every command in turn; when the queue closes, stop, shutdown, a pause, usage.json.
asio::awaitable<void> run(StatePtr state, tw::async::UnboundedReceiver<BackendCommand> commands,
                          std::chrono::milliseconds refresh_period = std::chrono::seconds(600),
                          std::chrono::milliseconds shutdown_pause = std::chrono::milliseconds(300));

}  // namespace tarnwell::backend
