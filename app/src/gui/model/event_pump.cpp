// The only place backend events enter the GUI: each frame drains the queue and applies
// every event, in order, before anything is drawn.

#include <algorithm>

#include "i18n/countries.h"
#include "i18n/i18n.h"
#include "store/config.h"
#include "tarnwell/gui/app.h"

namespace tarnwell::gui {

namespace cmd = backend::command;
namespace ev = backend::event;
namespace nt = backend::notice;
using SK = Screen::Kind;

namespace {

// Joins several lambdas into one visitor whose call operators overload each other. No deduction
// guide is given, so it needs C++20's deduction for aggregates.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Ignores case for ASCII letters only, whatever the locale: "RU" equals "ru", while other bytes
// must match exactly.
bool same_code(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string notice_text(i18n::Lang lang, const backend::Notice& notice) {
  auto key = backend::text_key(notice);
  // Notices with arguments have their own lambda, and nt::Text is shown as it came. The generic
  // lambda takes the rest, because an exact non-template match is preferred; a new notice with
  // arguments therefore needs its own entry, or its text is looked up without them.
  return std::visit(
      Overload{
          [&](const nt::CountryFailover& n) {
            return i18n::tr_args(lang, key, {i18n::country_name(n.from, lang), i18n::country_name(n.to, lang)});
          },
          [&](const nt::ConnectedViaFallback& n) {
            return i18n::tr_args(lang, key, {i18n::country_name(n.wanted, lang), i18n::country_name(n.used, lang)});
          },
          [&](const nt::ConnectFailed& n) { return i18n::tr_args(lang, key, {n.text}); },
          [&](const nt::OtherVpn& n) { return i18n::tr_args(lang, key, {n.text}); },
          [&](const nt::TrafficTaken& n) { return i18n::tr_args(lang, key, {n.text}); },
          [&](const nt::GoogleFailed& n) { return i18n::tr_args(lang, key, {n.text}); },
          [&](const nt::Text& n) { return n.text; },
          [&](const auto&) { return std::string(i18n::tr(lang, key)); },
      },
      static_cast<const backend::NoticeValue&>(notice));
}

}  // namespace

// Runs until the queue has nothing more, so one call may apply many events. ended() is asked only
// after try_recv comes back empty, so events still waiting are applied before a pending checkout
// is given up.
void App::pump_backend_events() {
  while (backend) {
    auto next = backend->try_recv();
    if (!next) {
      // The backend is gone: no answer to a pending checkout will come.
      if (backend->ended()) checkout_pending.reset();
      return;
    }
    apply(std::move(*next));
  }
}

// Called after each profile and status, since is_premium() reads both and either may arrive first.
void App::paid_access_follow_up() {
  if (connect_when_paid && is_premium() && conn.disconnected()) {
    // Cleared before connecting, so that the next account event does not start a second attempt.
    connect_when_paid = false;
    navigate(Screen::of(SK::Home));
    toggle_connection();
  }
  // Signed-in accounts without premium get the plans ahead of time, which lets start_trial check
  // out directly. The loading state is set before the request so that the next account event does
  // not ask again.
  if (config.token && !is_premium() && plans.not_loaded()) {
    plans.set_loading();
    send(cmd::LoadPlans{locale_code()});
  }
}

// The typed credentials, password included, are wiped as soon as the token is here. Clearing
// browser_signin_pending is why App::logic reads it before pumping.
template <>
void App::handle(ev::SignedIn& e) {
  config.token = std::move(e.token);
  config.email = std::move(e.email);
  signin_email.clear();
  signin_password.clear();
  signin_confirm.clear();
  signin_code.clear();
  signin_error.reset();
  signin_register = signin_code_mode = signin_busy = browser_signin_pending = false;
  save_config();
  send(cmd::LoadCountries{});
  ping_rule();
}

// The typed fields stay, so the user can correct them and try again.
template <>
void App::handle(ev::SignInFailed& e) {
  signin_busy = false;
  signin_error = std::move(e.message);
}

template <>
void App::handle(ev::SignInPending& e) { browser_signin_pending = e.pending; }

template <>
void App::handle(ev::SessionExpired&) {
  // Read before sign_out() clears the token: a repeated expiry, with no token left, shows no
  // second message.
  const bool had_token = config.token.has_value();
  sign_out();
  if (had_token) toast(std::string(i18n::tr(ui_language, "session_expired")));
}

template <>
void App::handle(ev::Profile& e) {
  // Only fills a missing address, and must copy it before e.user is moved on the next line.
  if (!config.email && e.user.email) config.email = e.user.email;
  profile = std::move(e.user);
  paid_access_follow_up();
}

template <>
void App::handle(ev::Status& e) {
  status = std::move(e.status);
  paid_access_follow_up();
}

// Replaces the list and, only while there are no recent countries, seeds those with up to ten
// random ones from it. An empty list seeds nothing, so a later one still can.
template <>
void App::handle(ev::Countries& e) {
  countries = std::move(e.list.countries);
  default_country = std::move(e.list.default_country);
  if (config.recent_countries.empty() && !countries.empty()) {
    std::vector<std::string> codes;
    for (const auto& c : countries) codes.push_back(c.country);
    // Fisher–Yates over the injected random source.
    for (std::size_t i = codes.size(); i > 1; --i) {
      // With i = 4, j is 0 to 3 and codes[3] changes places with codes[j]. Without a random source
      // j is i - 1, each swap does nothing and the list's order stays.
      std::size_t j = services_.random ? services_.random() % i : i - 1;
      std::swap(codes[i - 1], codes[j]);
    }
    if (codes.size() > 10) codes.resize(10);
    config.recent_countries = std::move(codes);
    save_config();
  }
  // Nothing is pinged while signed out; the SignedIn handler makes up for it.
  if (config.token) ping_rule();
}

template <>
void App::handle(ev::Pinging& e) { ping_in_flight = e.active; }

template <>
void App::handle(ev::Pings& e) { pings = std::move(e.latency); }

// The backend's word replaces the state toggle_connection showed in advance. The rates are zeroed
// on disconnect, or the last speeds would stay on display.
template <>
void App::handle(ev::Conn& e) {
  std::visit(Overload{
                 [&](backend::conn_state::Disconnected&) {
                   rates = {0, 0};
                   conn = ShownConn{};
                 },
                 [&](backend::conn_state::Connecting&) { conn = ShownConn{ShownConn::Kind::Connecting, {}, {}, {}}; },
                 [&](backend::conn_state::Connected& c) {
                   // Must precede the line that moves c.country into conn.
                   store::push_recent_country(config, c.country);
                   save_config();
                   conn = ShownConn{ShownConn::Kind::Connected, std::move(c.country), std::move(c.server), now()};
                 },
             },
             static_cast<backend::ConnStateValue&>(e.state));
}

template <>
void App::handle(ev::SelectedCountry& e) {
  config.selected_country = std::move(e.country);
  save_config();
}

template <>
void App::handle(ev::Usage& e) {
  usage = UsageShown{e.usage.today_down, e.usage.today_up, e.usage.month_down,
                     e.usage.month_up,   e.usage.total_down, e.usage.total_up};
  rates = {e.rx_bps, e.tx_bps};
}

template <>
void App::handle(ev::Toast& e) { toast(notice_text(ui_language, e.notice)); }

template <>
void App::handle(ev::Plans& e) { plans.set(std::move(e.plans)); }

template <>
void App::handle(ev::CheckoutPending& e) { checkout_pending = std::move(e.payment_method); }

template <>
void App::handle(ev::CheckoutFailed& e) {
  // Navigation comes first, because entering the payment screen clears checkout_error and
  // checkout_forbidden; set earlier, the message would be lost.
  if (screen.kind != SK::Payment) navigate(Screen::of(SK::Payment));
  checkout_error = std::move(e.message);
  checkout_forbidden = e.forbidden;
  checkout_pending.reset();
}

template <>
void App::handle(ev::PaymentWatch& e) { payment_watch = std::move(e.url); }

// Leaves the payment screen but does not connect: paid_access_follow_up does that once a profile
// or status shows premium.
template <>
void App::handle(ev::PaymentDone&) {
  payment_watch.reset();
  if (screen.kind == SK::Payment) screen = Screen::of(SK::Home);
}

// No error means success. On failure the typed code stays in its field.
template <>
void App::handle(ev::Redeemed& e) {
  redeem_busy = false;
  if (!e.error) {
    redeem_code.clear();
    toast(std::string(i18n::tr(ui_language, "redeem_success")));
    navigate(Screen::of(SK::Home));
  } else {
    redeem_error = std::move(e.error);
  }
}

template <>
void App::handle(ev::Tickets& e) { tickets.set(std::move(e.tickets)); }

template <>
void App::handle(ev::Ticket& e) { ticket_detail.set(std::move(e.ticket)); }

// The draft is cleared only on success, so a failed send loses no text. navigate() requests the
// new ticket itself; the list is requested separately so that it includes it.
template <>
void App::handle(ev::TicketCreated& e) {
  ticket_sending = false;
  if (e.ticket) {
    ticket_category = "connection";
    ticket_subject.clear();
    ticket_message.clear();
    ticket_error.reset();
    toast(std::string(i18n::tr(ui_language, "support_sent")));
    navigate(Screen::ticket(e.ticket->slug));
    send(cmd::LoadTickets{});
  } else {
    ticket_error = std::move(e.ticket.error());
  }
}

// The answer carries the updated ticket, which goes straight into the detail without a reload. A
// failure keeps the reply text and shows the error as a toast.
template <>
void App::handle(ev::ReplySent& e) {
  reply_sending = false;
  if (e.ticket) {
    reply_text.clear();
    ticket_detail.state = std::move(*e.ticket);
    send(cmd::LoadTickets{});
  } else {
    toast(std::move(e.ticket.error()));
  }
}

template <>
void App::handle(ev::Referrals& e) { referrals = std::move(e.info); }

template <>
void App::handle(ev::Devices& e) { devices.set(std::move(e.devices)); }

template <>
void App::handle(ev::PairCode& e) {
  pair_code_busy = false;
  // Kept together with its time of arrival.
  if (e.code) pair_code.emplace(std::move(*e.code), now());
  else toast(std::move(e.code.error()));
}

template <>
void App::handle(ev::HappLink& e) {
  happ_link_busy = false;
  if (e.link) happ_link = std::move(*e.link);
  else toast(std::move(e.link.error()));
}

// Completes a home country change begun in apply_settings. A list for another country is stored
// but leaves the wait in place.
template <>
void App::handle(ev::RoutingList& e) {
  routing_list = std::move(e.slug);
  routing_rules = std::move(e.rules);
  // A home-country change made while connected is applied again with its own list.
  if (routing_reapply_for && same_code(*routing_reapply_for, *routing_list)) {
    // The wait ends even if the connection has dropped meanwhile.
    routing_reapply_for.reset();
    if (conn.connected())
      send(cmd::ApplyRouting{services_.routing.routing_lists(config, *routing_list, routing_rules)});
  }
}

template <>
void App::handle(ev::Update& e) { update = std::move(e.update); }

template <>
void App::handle(ev::ServiceStatus& e) {
  // Taken before the overwrite, because the success messages need the change itself: with an
  // action pending, going from not installed to installed shows one toast, and a repeated report
  // shows none.
  const bool was_installed = service_installed;
  service_installed = e.installed;
  service_busy = e.busy;
  // Dereferences e.error, so it may be called only after checking that there is one.
  auto failed = [&] { toast(i18n::tr_args(ui_language, "toast_service_failed", {*e.error})); };
  // While the service is busy its state is not final, so no success is announced and the config
  // stays untouched.
  if (e.busy) {
    if (e.error) failed();
    return;
  }
  if (e.installed) {
    // An installed service is also put to use: the choice is switched on, passed to the hook and
    // saved, once.
    if (!config.use_service) {
      config.use_service = true;
      if (services_.set_use_service) services_.set_use_service(true);
      save_config();
    }
    if (e.error) failed();
    else if (!was_installed && pending_service_action != ServiceAction::None) {
      pending_service_action = ServiceAction::None;
      toast(std::string(i18n::tr(ui_language, "toast_service_installed")));
    }
    return;
  }
  if (e.error) failed();
  else if (was_installed && pending_service_action != ServiceAction::None) {
    pending_service_action = ServiceAction::None;
    toast(std::string(i18n::tr(ui_language, "toast_service_removed")));
  }
}

// Visits the event as its variant base and picks the handle specialisation for the type it holds.
// It stands below them because a specialisation must be declared before its first use. The event
// is owned here, so handlers may move its contents out.
void App::apply(backend::BackendEvent event) {
  std::visit([this](auto& e) { handle(e); }, static_cast<backend::BackendEventValue&>(event));
}

}  // namespace tarnwell::gui
