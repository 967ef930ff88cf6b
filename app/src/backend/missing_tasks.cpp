// The backend's tasks: those this build has, and those it does not have yet. None of the
// latter pretends to succeed: each answers with the failure event of its command, or a
// warning where the command has none.

#include <fmt/format.h>

#include "backend/analytics.h"
#include "backend/lists.h"
#include "backend/tunnel_watcher.h"
#include "backend/connect_flow.h"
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
  t.watch_tunnel_events = [](StatePtr state) {
    WatcherHooks hooks;
    std::weak_ptr<BackendState> weak = state;
    // The watcher's reports carry no outcome, so they count as failures.
    hooks.track = [weak](std::string_view type, TunnelReport report) {
      auto s = weak.lock();
      if (!s) return;
      AnalyticsEvent fields;
      fields.duration = report.duration;
      fields.session_id = std::move(report.session_id);
      fields.country_code = std::move(report.country_code);
      fields.server_hostname = std::move(report.server_hostname);
      fields.error_reason = std::move(report.error_reason);
      fields.details = std::move(report.details);
      track(s, type, fields);
    };
    hooks.start_analytics_sender = [weak] {
      if (auto s = weak.lock()) start_analytics_sender(s);
    };
    return watch_tunnel(std::move(state), std::move(hooks));
  };
  t.browser_sign_in = browser_sign_in_task();
  t.load_countries = emitting<>("the country list", [](std::string text) {
    return one(event::Toast{notice::Text{std::move(text)}});
  });
  t.ping = protected_ping_task();
  t.connect = [](StatePtr state, std::vector<std::string> countries, tw_protocol::RoutingSpec routing) {
    return connect(std::move(state), std::move(countries), std::move(routing));
  };
  t.apply_routing = [](StatePtr state, tw_protocol::RoutingSpec spec) { return apply_routing(std::move(spec), std::move(state)); };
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
  t.refresh_routing_list = [](StatePtr state, std::string list, bool force) {
    return refresh_routing_list(std::move(list), force, std::move(state));
  };
  t.check_update = warning<>("the update check");
  return t;
}

}  // namespace tarnwell::backend
