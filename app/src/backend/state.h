#pragma once
// What the backend's main loop and every task it starts share, by reference count.
// Locks are held for a few statements and never across a wait (adblock_lock, the async
// one, excepted); the only nestings are connect_task (a connect's success step) before
// active_connection, and active_connection before analytics_queue.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "backend/account_session.h"
#include "backend/messages.h"
#include "backend/service_control.h"
#include "backend/usage.h"
#include "platform/sealer.h"
#include "tw/async/mutex.h"
#include "tw/async/runtime.h"
#include "tw/async/task.h"
#include "tw/async/unbounded_queue.h"
#include "tw/json/value.h"
#include "tw_api/client/api_client.h"
#include "vpn/vpn.h"

namespace tarnwell::backend {

// The GUI's end of the event queue and its request to repaint.
struct Emitter {
  tw::async::UnboundedSender<BackendEvent> events;
  std::function<void()> repaint;
};

// Sends the event (dropped when the GUI is gone), then asks the GUI to repaint.
void emit(const Emitter& emitter, BackendEvent event);

// The connection that is up.
struct ActiveConnection {
  std::string session_id;
  std::string country;  // as the Connect command carried it
  std::string server_hostname;
  std::chrono::steady_clock::time_point connected_at;
};

// 0 idle, 1 connecting, 2 connected.
enum Phase : std::uint8_t { kIdle = 0, kConnecting = 1, kConnected = 2 };

struct BackendState;
using StatePtr = std::shared_ptr<BackendState>;

// The long-running tasks that the dispatcher starts. Each is a coroutine run to its end as
// a task of the backend's runtime with its own reference to the state.
struct Tasks {
  using CancelFlag = std::shared_ptr<std::atomic<bool>>;
  // Started once by the main loop; runs for the life of the backend.
  std::function<asio::awaitable<void>(StatePtr)> watch_tunnel_events;
  std::function<asio::awaitable<void>(StatePtr, SignInPageTexts, CancelFlag)> browser_sign_in;
  std::function<asio::awaitable<void>(StatePtr)> load_countries;
  std::function<asio::awaitable<void>(StatePtr, bool forced)> ping;
  std::function<asio::awaitable<void>(StatePtr, std::vector<std::string> countries, tw_protocol::RoutingSpec)> connect;
  std::function<asio::awaitable<void>(StatePtr, tw_protocol::RoutingSpec)> apply_routing;
  std::function<asio::awaitable<void>(StatePtr, command::LoadPlans)> load_plans;
  std::function<asio::awaitable<void>(StatePtr, command::Checkout)> checkout;
  // A plain function that starts the watch and fills the payment_watch slot itself.
  std::function<void(const StatePtr&, std::string url)> start_payment_watch;
  std::function<asio::awaitable<void>(StatePtr, command::Redeem)> redeem;
  std::function<asio::awaitable<void>(StatePtr)> load_tickets;
  std::function<asio::awaitable<void>(StatePtr, command::LoadTicket)> load_ticket;
  std::function<asio::awaitable<void>(StatePtr, command::CreateTicket)> create_ticket;
  std::function<asio::awaitable<void>(StatePtr, command::ReplyTicket)> reply_ticket;
  std::function<asio::awaitable<void>(StatePtr)> load_referrals;
  std::function<asio::awaitable<void>(StatePtr)> load_devices;
  std::function<asio::awaitable<void>(StatePtr, command::RemoveDevice)> remove_device;
  std::function<asio::awaitable<void>(StatePtr)> request_pair_code;
  std::function<asio::awaitable<void>(StatePtr)> request_happ_link;
  std::function<asio::awaitable<void>(StatePtr, std::string list, bool force)> refresh_routing_list;
  std::function<asio::awaitable<void>(StatePtr)> check_update;
};

// The tasks of this build: those not built yet report plainly that they are missing.
Tasks default_tasks();

// Opens a URL in the default browser.
using OpenUrl = tw_api::web_signin::OpenUrl;

struct BackendState {
  tw::async::RuntimeHandle runtime;
  Emitter emitter;
  std::shared_ptr<tw_api::ApiClient> api;
  std::shared_ptr<const std::filesystem::path> data_dir;
  std::shared_ptr<vpn::Vpn> vpn;
  // Seals the credentials of the data folder's files; null: the user's own sealer.
  std::shared_ptr<platform::Sealer> sealer;
  std::shared_ptr<ServiceControl> service;
  OpenUrl open_url;
  // Sign-out ends it; tasks that write per-account files hold a ticket of it.
  std::shared_ptr<AccountSession> account_session = std::make_shared<AccountSession>();
  // The service's web site, for the payment page.
  std::string site_origin;
  Tasks tasks;

  std::mutex connect_task_mu;
  std::optional<tw::async::TaskHandle<void>> connect_task;
  // Moved on by every Connect and Disconnect (under connect_task_mu): a connect flow whose
  // number is no longer the current one was aborted, even when the abort has not reached
  // its next wait yet. connect_wanted tells whether the last of them was a Connect.
  std::atomic<std::uint64_t> connect_generation = 0;
  bool connect_wanted = false;  // under connect_task_mu
  std::mutex payment_watch_mu;
  std::optional<tw::async::TaskHandle<void>> payment_watch;
  std::mutex sign_in_cancel_mu;
  Tasks::CancelFlag sign_in_cancel = std::make_shared<std::atomic<bool>>(false);
  std::mutex usage_mu;
  Usage usage;
  tw::async::AsyncMutex adblock_lock;
  bool adblock_sent = false;  // under adblock_lock
  std::mutex active_connection_mu;
  std::optional<ActiveConnection> active_connection;
  std::mutex analytics_queue_mu;
  std::deque<tw::json::Value> analytics_queue;  // at most 200

  std::atomic<std::uint8_t> phase{kIdle};
  std::atomic<bool> ping_in_progress{false};
  std::atomic<bool> path_failing{false};
  std::atomic<bool> analytics_sender_running{false};

  platform::Sealer* sealer_ptr() const { return sealer.get(); }
};

// Deletes `name` in the data folder; every error, a missing file included, is ignored.
void remove_data_file(const std::filesystem::path& data_dir, const std::string& name);

// Removes what the data folder keeps of the signed-in account: profile.json and every
// connect-*.json, so the next account never starts from the last one's credentials.
void forget_account_files(const std::filesystem::path& data_dir);

// Emits ServiceStatus with the service-installed check, busy and error.
void emit_service_status(const BackendState& state, bool busy, std::optional<std::string> error);

// Emits Usage with the record as locked and the rates 0 and 0.
void emit_usage(BackendState& state);

// Saves usage.json from the record as locked.
void save_usage(BackendState& state);

}  // namespace tarnwell::backend
