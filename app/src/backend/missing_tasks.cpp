// The backend's tasks: those this build has, and those it does not have yet. None of the
// latter pretends to succeed: each answers with the failure event of its command, or a
// warning where the command has none.

#include <fmt/format.h>

#include "backend/billing.h"
#include "backend/lists.h"
#include "backend/request_tasks.h"
#include "backend/state.h"
#include "tw/log.h"

namespace tarnwell::backend {

namespace {

constexpr const char* kTarget = "tarnwell::backend";

// Builds the one sentence all the placeholder entries share: missing("connecting") gives
// "connecting is not part of this build yet".
std::string missing(std::string_view what) { return fmt::format("{} is not part of this build yet", what); }

// A task that only emits the events `make` builds from the missing-text.
template <class... Args>
auto emitting(std::string_view what, std::function<std::vector<BackendEvent>(std::string)> make) {
  // The text is formatted once, when the entry is built, and make turns it into fresh events on
  // every run. The body is a coroutine that reads text and make through the closure, so the
  // std::function holding it has to outlive the run. Args are accepted and dropped, just to match
  // the signature of the Tasks member.
  return [text = missing(what), make = std::move(make)](StatePtr state, Args...) -> asio::awaitable<void> {
    for (auto& event : make(text)) emit(state->emitter, std::move(event));
    co_return;
  };
}

// For an entry whose command has no failure event: the run emits nothing, leaves one log line and
// finishes. The closure lifetime rule of emitting holds here too.
template <class... Args>
auto warning(std::string_view what) {
  return [text = missing(what)](StatePtr, Args...) -> asio::awaitable<void> {
    TW_WARN(kTarget, "{}", text);
    co_return;
  };
}

// Pushes instead of returning a braced list, because an initializer list would copy the event
// rather than move it.
std::vector<BackendEvent> one(BackendEvent event) {
  std::vector<BackendEvent> out;
  out.push_back(std::move(event));
  return out;
}

}  // namespace

// Fills the table slot by slot. The forwarding lambdas capture nothing and are no coroutines
// themselves: they hand their arguments to a named function and return its awaitable, which starts
// only when awaited or spawned.
Tasks default_tasks() {
  Tasks t;
  t.watch_tunnel_events = warning<>("the tunnel-event watcher");
  // The toast tells why, and SignInPending{false} then ends the pending state; the cancel flag is
  // never looked at, as there is no wait to interrupt.
  t.browser_sign_in = emitting<SignInPageTexts, Tasks::CancelFlag>("the browser sign-in", [](std::string text) {
    std::vector<BackendEvent> out;
    out.push_back(event::Toast{notice::GoogleFailed{std::move(text)}});
    out.push_back(event::SignInPending{false});
    return out;
  });
  t.load_countries = [](StatePtr state) { return load_countries(std::move(state)); };
  t.ping = emitting<bool>("the latency ping", [](std::string text) {
    return one(event::Toast{notice::Text{std::move(text)}});
  });
  // Reports the failure first, then the state the attempt ends in, Disconnected. Neither event
  // changes phase or active_connection in the shared state.
  t.connect = emitting<std::vector<std::string>, tw_protocol::RoutingSpec>("connecting", [](std::string text) {
    std::vector<BackendEvent> out;
    out.push_back(event::Toast{notice::ConnectFailed{std::move(text)}});
    out.push_back(event::Conn{conn_state::Disconnected{}});
    return out;
  });
  // Table entries take the state first while the named functions take it last, so this and the
  // following lambdas swap the order as well as unpack the command.
  t.apply_routing = [](StatePtr state, tw_protocol::RoutingSpec spec) { return apply_routing(std::move(spec), std::move(state)); };
  t.load_plans = [](StatePtr state, command::LoadPlans c) { return load_plans(std::move(c.country), std::move(state)); };
  t.checkout = [](StatePtr state, command::Checkout c) {
    return checkout(std::move(c.plan_slug), std::move(c.payment_method), std::move(c.country_code), std::move(state));
  };
  // Unlike its neighbours this does its work at the call itself and returns no awaitable to spawn.
  t.start_payment_watch = [](const StatePtr& state, std::string url) { start_payment_watch(state, std::move(url)); };
  t.redeem = [](StatePtr state, command::Redeem c) { return redeem(std::move(c.code), std::move(state)); };
  t.load_tickets = [](StatePtr state) { return load_tickets(std::move(state)); };
  t.load_ticket = [](StatePtr state, command::LoadTicket c) { return load_ticket(std::move(c.slug), std::move(state)); };
  t.create_ticket = [](StatePtr state, command::CreateTicket c) {
    return create_ticket(std::move(c.subject), std::move(c.category), std::move(c.message), std::move(state));
  };
  t.reply_ticket = [](StatePtr state, command::ReplyTicket c) {
    return reply_ticket(std::move(c.slug), std::move(c.text), std::move(state));
  };
  t.load_referrals = [](StatePtr state) { return load_referrals(std::move(state)); };
  t.load_devices = [](StatePtr state) { return load_devices(std::move(state)); };
  t.remove_device = [](StatePtr state, command::RemoveDevice c) { return remove_device(c.id, std::move(state)); };
  t.request_pair_code = [](StatePtr state) { return request_pair_code(std::move(state)); };
  t.request_happ_link = [](StatePtr state) { return request_happ_link(std::move(state)); };
  t.refresh_routing_list = [](StatePtr state, std::string list, bool force) {
    return refresh_routing_list(std::move(list), force, std::move(state));
  };
  t.check_update = [](StatePtr state) { return check_update(std::move(state)); };
  return t;
}

}  // namespace tarnwell::backend
