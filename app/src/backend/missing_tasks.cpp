// The tasks that this build does not have yet. None pretends to succeed: each answers with
// the failure event of its command, or a warning where the command has none.

#include <fmt/format.h>

#include "backend/protected_ping.h"
#include "backend/state.h"
#include "backend/web_sign_in_task.h"
#include "tw/log.h"

namespace tarnwell::backend {

namespace {

constexpr const char* kTarget = "tarnwell::backend";

std::string missing(std::string_view what) { return fmt::format("{} is not part of this build yet", what); }

// A task that only emits the events `make` builds from the missing-text.
template <class... Args>
auto emitting(std::string_view what, std::function<std::vector<BackendEvent>(std::string)> make) {
  return [text = missing(what), make = std::move(make)](StatePtr state, Args...) -> asio::awaitable<void> {
    for (auto& event : make(text)) emit(state->emitter, std::move(event));
    co_return;
  };
}

template <class... Args>
auto warning(std::string_view what) {
  return [text = missing(what)](StatePtr, Args...) -> asio::awaitable<void> {
    TW_WARN(kTarget, "{}", text);
    co_return;
  };
}

std::vector<BackendEvent> one(BackendEvent event) {
  std::vector<BackendEvent> out;
  out.push_back(std::move(event));
  return out;
}

}  // namespace

Tasks default_tasks() {
  Tasks t;
  t.watch_tunnel_events = warning<>("the tunnel-event watcher");
  t.browser_sign_in = browser_sign_in_task();
  t.load_countries = emitting<>("the country list", [](std::string text) {
    return one(event::Toast{notice::Text{std::move(text)}});
  });
  t.ping = protected_ping_task();
  t.connect = emitting<std::vector<std::string>, tw_protocol::RoutingSpec>("connecting", [](std::string text) {
    std::vector<BackendEvent> out;
    out.push_back(event::Toast{notice::ConnectFailed{std::move(text)}});
    out.push_back(event::Conn{conn_state::Disconnected{}});
    return out;
  });
  t.apply_routing = warning<tw_protocol::RoutingSpec>("applying routing to a running tunnel");
  t.load_plans = emitting<command::LoadPlans>("the plan list", [](std::string text) {
    return one(event::Plans{std::unexpected(std::move(text))});
  });
  t.checkout = emitting<command::Checkout>("checkout", [](std::string text) {
    return one(event::CheckoutFailed{std::move(text), false});
  });
  t.start_payment_watch = [text = missing("the payment watch")](const StatePtr& state, std::string) {
    TW_WARN(kTarget, "{}", text);
    emit(state->emitter, event::PaymentWatch{std::nullopt});
  };
  t.redeem = emitting<command::Redeem>("redeeming a code", [](std::string text) {
    return one(event::Redeemed{std::move(text)});
  });
  t.load_tickets = emitting<>("the ticket list", [](std::string text) {
    return one(event::Tickets{std::unexpected(std::move(text))});
  });
  t.load_ticket = emitting<command::LoadTicket>("loading a ticket", [](std::string text) {
    return one(event::Ticket{std::unexpected(std::move(text))});
  });
  t.create_ticket = emitting<command::CreateTicket>("creating a ticket", [](std::string text) {
    return one(event::TicketCreated{std::unexpected(std::move(text))});
  });
  t.reply_ticket = emitting<command::ReplyTicket>("replying to a ticket", [](std::string text) {
    return one(event::ReplySent{std::unexpected(std::move(text))});
  });
  t.load_referrals = emitting<>("the referral figures", [](std::string text) {
    return one(event::Toast{notice::Text{std::move(text)}});
  });
  t.load_devices = emitting<>("the device list", [](std::string text) {
    return one(event::Devices{std::unexpected(std::move(text))});
  });
  t.remove_device = emitting<command::RemoveDevice>("removing a device", [](std::string text) {
    return one(event::Devices{std::unexpected(std::move(text))});
  });
  t.request_pair_code = emitting<>("the pairing code", [](std::string text) {
    return one(event::PairCode{std::unexpected(std::move(text))});
  });
  t.request_happ_link = emitting<>("the app link", [](std::string text) {
    return one(event::HappLink{std::unexpected(std::move(text))});
  });
  t.refresh_routing_list = warning<std::string, bool>("the routing-list refresh");
  t.check_update = warning<>("the update check");
  return t;
}

}  // namespace tarnwell::backend
