/*
 * Turns each backend command into either an immediate change of the shared state or a spawned
 * task, choosing the arm at compile time from the command's type. Spawned tasks hold their own
 * reference to the state and take over the command's data, so dispatch returns without waiting for
 * them. The connect and payment tasks are the ones whose handles are kept in the state, because
 * later commands must be able to abort them. Events that announce a change are emitted here in an
 * order the receiver can rely on, such as sign-in pending before the sign-in task starts.
 */
#include "backend/dispatch.h"

#include <type_traits>

#include "backend/account.h"
#include "helper/install/use_service.h"
#include "tw/log.h"

namespace tarnwell::backend {

namespace {

constexpr const char* kTarget = "tarnwell::backend";

// Starts a coroutine as a task of the backend's runtime; the handle is returned for the
// two slots that keep one and dropped by every other caller.
template <class F>
tw::async::TaskHandle<void> spawn_task(const StatePtr& state, F make) {
  // The callers pass plain lambdas that return an awaitable, not lambdas that are coroutines
  // themselves. The arguments are handed to the called coroutine, so its body does not read the
  // lambda's captures.
  return state->runtime.spawn(std::move(make));
}

// Empties the slot under the lock but aborts after releasing it, so nothing that the abort sets
// off can meet the mutex still held by this thread. An empty slot is fine and does nothing.
void take_and_abort(std::mutex& mu, std::optional<tw::async::TaskHandle<void>>& slot) {
  std::optional<tw::async::TaskHandle<void>> old;
  {
    std::lock_guard lock(mu);
    old.swap(slot);
  }
  if (old) old->abort();
}

std::string error_text(const tw::Error& error) {
  // The error's own text, then each cause in turn.
  return error.report();
}

}  // namespace

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Emits busy first and not busy last, with the elevated run between them on the blocking pool, so
// the backend's workers stay free while the user answers the prompt. The state is held by value
// because the coroutine outlives the dispatch call that started it.
asio::awaitable<void> set_service_installed(StatePtr state, bool install) {
  emit_service_status(*state, true, std::nullopt);
  std::vector<std::string> args = install ? helper::service::win::install_args()
                                          : std::vector<std::string>{"--uninstall-service"};
  // Copied for the log line before the arguments are moved into the job. The argument list must
  // not be empty.
  const std::string verb = args.front();
  auto job = [service = state->service, args = std::move(args)]() mutable {
    return service->run_elevated_wait(std::move(args));
  };
  auto op = state->runtime.spawn_blocking(std::move(job));
  auto done = co_await std::move(op);
  std::optional<std::string> failure;
  // There are two layers of failure: the outer result says whether the blocking job itself ran
  // through, the inner one whether the elevated command succeeded.
  if (!done) {
    failure = done.error().report();
  } else if (!*done) {
    // A declined prompt gives an empty text, not an absent one. The receiver can thus tell three
    // cases apart: no value for success, an empty string for declined, and a text for an error.
    failure = done->error().declined ? std::string() : error_text(done->error().error);
  }
  if (failure) TW_WARN(kTarget, "service {}: {}", verb, *failure);
  emit_service_status(*state, false, std::move(failure));
}

// Takes the command by value and visits it as non-const, so an arm may move the strings and lists
// out of it. Runs on the backend's main loop, one command at a time, so an arm that blocked would
// hold up all later commands.
void dispatch(StatePtr state, BackendCommand command) {
  TW_DEBUG(kTarget, "command {}", kind_name(command));
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::SetToken>) {
          // A SetToken without a token is a sign-out. The client is given the empty token before
          // the account session is ended.
          const bool signed_out = !c.token;
          state->api->set_token(std::move(c.token));
          if (signed_out) state->account_session->end(*state->data_dir);
        } else if constexpr (std::is_same_v<C, command::SetLanguage>) {
          state->api->set_language(std::move(c.language));
        } else if constexpr (std::is_same_v<C, command::SignIn>) {
          spawn_task(state, [s = state, c = std::move(c)]() mutable {
            return sign_in(std::move(c.email), std::move(c.password), c.register_account, s);
          });
        } else if constexpr (std::is_same_v<C, command::Pair>) {
          spawn_task(state, [s = state, code = std::move(c.code)]() mutable { return pair(std::move(code), s); });
        } else if constexpr (std::is_same_v<C, command::BrowserSignIn>) {
          // Every attempt gets a flag of its own, so a cancel that was meant for an earlier
          // attempt cannot stop a new one. The flag is put into the state before the task is
          // spawned, so a CancelSignIn handled next already finds it.
          auto flag = std::make_shared<std::atomic<bool>>(false);
          {
            std::lock_guard lock(state->sign_in_cancel_mu);
            state->sign_in_cancel = flag;
          }
          emit(state->emitter, event::SignInPending{true});
          spawn_task(state, [s = state, texts = std::move(c.texts), flag]() mutable {
            return s->tasks.browser_sign_in(s, std::move(texts), flag);
          });
        } else if constexpr (std::is_same_v<C, command::CancelSignIn>) {
          std::lock_guard lock(state->sign_in_cancel_mu);
          // Only sets the flag; the sign-in task holds the same flag and has to look at it to
          // stop.
          state->sign_in_cancel->store(true);
        } else if constexpr (std::is_same_v<C, command::RefreshAccount>) {
          spawn_task(state, [s = state] { return refresh_account(s); });
        } else if constexpr (std::is_same_v<C, command::LoadCountries>) {
          spawn_task(state, [s = state] { return s->tasks.load_countries(s); });
        } else if constexpr (std::is_same_v<C, command::Ping>) {
          spawn_task(state, [s = state, forced = c.forced] { return s->tasks.ping(s, forced); });
        } else if constexpr (std::is_same_v<C, command::Connect>) {
          // The earlier flow is aborted before anything else, so two flows are not left running
          // for one slot.
          take_and_abort(state->connect_task_mu, state->connect_task);
          // A tunnel that is still being set up is stopped, while an established one is left up
          // for the new flow to deal with.
          if (state->phase.load() != kConnected) state->vpn->stop();
          {
            std::lock_guard lock(state->connect_task_mu);
            // The number and the wanted flag change together under the mutex, so a reader that
            // takes it sees a matching pair. Both are set before the spawn, because the new flow
            // may run at once and must find its own request there.
            ++state->connect_generation;
            state->connect_wanted = true;
          }
          // Spawned outside the lock: the flow may start on this thread at once.
          auto handle = spawn_task(state, [s = state, c = std::move(c)]() mutable {
            return s->tasks.connect(s, std::move(c.countries), std::move(c.routing));
          });
          std::lock_guard lock(state->connect_task_mu);
          state->connect_task = std::move(handle);
        } else if constexpr (std::is_same_v<C, command::Disconnect>) {
          // The number, the flag and the task slot change in one locked step, so no reader under
          // the mutex sees a disconnect half made. The abort follows outside the lock.
          std::optional<tw::async::TaskHandle<void>> flow;
          {
            std::lock_guard lock(state->connect_task_mu);
            ++state->connect_generation;
            state->connect_wanted = false;
            flow.swap(state->connect_task);
          }
          if (flow) flow->abort();
          {
            // The connection record is cleared and the phase set to idle before the tunnel is
            // stopped, so whatever reacts to the stop finds the state already disconnected.
            std::lock_guard lock(state->active_connection_mu);
            state->active_connection.reset();
          }
          state->path_failing.store(false);
          state->phase.store(kIdle);
          state->vpn->stop();
          save_usage(*state);
          emit(state->emitter, event::Conn{conn_state::Disconnected{}});
          emit_usage(*state);
        } else if constexpr (std::is_same_v<C, command::ApplyRouting>) {
          // Without a connection the command is dropped, as there is no tunnel to change; the next
          // Connect carries its own routing.
          if (state->phase.load() == kConnected) {
            spawn_task(state, [s = state, routing = std::move(c.routing)]() mutable {
              return s->tasks.apply_routing(s, std::move(routing));
            });
          }
        } else if constexpr (std::is_same_v<C, command::LoadPlans>) {
          spawn_task(state, [s = state, c = std::move(c)]() mutable { return s->tasks.load_plans(s, std::move(c)); });
        } else if constexpr (std::is_same_v<C, command::Checkout>) {
          spawn_task(state, [s = state, c = std::move(c)]() mutable { return s->tasks.checkout(s, std::move(c)); });
        } else if constexpr (std::is_same_v<C, command::OpenPaymentPage>) {
          std::string url = state->site_origin + "/payment/";
          // The result of opening the page is ignored, so the payment watch starts even if no
          // browser came up. The address is copied here and moved only into the watch.
          if (state->open_url) (void)state->open_url(url);
          state->tasks.start_payment_watch(state, std::move(url));
        } else if constexpr (std::is_same_v<C, command::CancelPayment>) {
          take_and_abort(state->payment_watch_mu, state->payment_watch);
          // Emitted even when no watch was running; the empty value tells the receiver that there
          // is none now.
          emit(state->emitter, event::PaymentWatch{std::nullopt});
        } else if constexpr (std::is_same_v<C, command::Redeem>) {
          spawn_task(state, [s = state, c = std::move(c)]() mutable { return s->tasks.redeem(s, std::move(c)); });
        } else if constexpr (std::is_same_v<C, command::LoadTickets>) {
          spawn_task(state, [s = state] { return s->tasks.load_tickets(s); });
        } else if constexpr (std::is_same_v<C, command::LoadTicket>) {
          spawn_task(state, [s = state, c = std::move(c)]() mutable { return s->tasks.load_ticket(s, std::move(c)); });
        } else if constexpr (std::is_same_v<C, command::CreateTicket>) {
          spawn_task(state,
                     [s = state, c = std::move(c)]() mutable { return s->tasks.create_ticket(s, std::move(c)); });
        } else if constexpr (std::is_same_v<C, command::ReplyTicket>) {
          spawn_task(state,
                     [s = state, c = std::move(c)]() mutable { return s->tasks.reply_ticket(s, std::move(c)); });
        } else if constexpr (std::is_same_v<C, command::LoadReferrals>) {
          spawn_task(state, [s = state] { return s->tasks.load_referrals(s); });
        } else if constexpr (std::is_same_v<C, command::LoadDevices>) {
          spawn_task(state, [s = state] { return s->tasks.load_devices(s); });
        } else if constexpr (std::is_same_v<C, command::RemoveDevice>) {
          spawn_task(state, [s = state, c] { return s->tasks.remove_device(s, c); });
        } else if constexpr (std::is_same_v<C, command::RequestPairCode>) {
          spawn_task(state, [s = state] { return s->tasks.request_pair_code(s); });
        } else if constexpr (std::is_same_v<C, command::RequestHappLink>) {
          spawn_task(state, [s = state] { return s->tasks.request_happ_link(s); });
        } else if constexpr (std::is_same_v<C, command::RefreshRoutingList>) {
          // The name is lowered here, so that "ADS" and "ads" reach the task as the same list.
          spawn_task(state, [s = state, list = ascii_lower(std::move(c.list)), force = c.force]() mutable {
            return s->tasks.refresh_routing_list(s, std::move(list), force);
          });
        } else if constexpr (std::is_same_v<C, command::CheckUpdate>) {
          spawn_task(state, [s = state] { return s->tasks.check_update(s); });
        } else if constexpr (std::is_same_v<C, command::SetServiceInstalled>) {
          spawn_task(state, [s = state, install = c.install] { return set_service_installed(s, install); });
        } else {
          // The condition depends on C, so it is checked only if this branch is instantiated: a
          // new command type without an arm stops the build.
          static_assert(sizeof(C) == 0, "every command has its arm");
        }
      },
      static_cast<BackendCommandValue&>(command));
}

}  // namespace tarnwell::backend
