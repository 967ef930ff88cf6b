// The actions screens, the tray and the event pump call: they change fields, queue
// commands and return at once; answers come back as events.

#include "i18n/i18n.h"
#include "tarnwell/gui/app.h"

namespace tarnwell::gui {

namespace cmd = backend::command;
using SK = Screen::Kind;

// Without a backend this does nothing, so screenshot runs can go through the same actions. A
// checkout's payment method is copied out first, because the command is moved into the port, and
// the guard goes up only if the port took the command; otherwise no answer would come to lower it.
void App::send(backend::BackendCommand command) {
  if (!backend) return;
  // The checkout guard: set when a checkout is queued, cleared by the answer.
  std::optional<std::string> method;
  if (auto* checkout = std::get_if<cmd::Checkout>(&command)) method = checkout->payment_method;
  if (backend->send(std::move(command)) && method) checkout_pending = std::move(method);
}

// Empty both when no country lookup is set and when the lookup finds nothing.
std::string App::locale_code() const {
  if (!services_.routing.locale_country) return {};
  return services_.routing.locale_country().value_or("");
}

// Queues what the target screen needs and switches to it last. Lists are put into the loading
// state only when nothing is loaded yet, so data from an earlier visit stays in place while the
// refresh runs.
void App::navigate(Screen next) {
  switch (next.kind) {
    case SK::Home:
    case SK::Route:
    case SK::Bypass:
    case SK::Settings:
      break;
    case SK::Servers:
      send(cmd::LoadCountries{});
      // Opening the list starts a ping if none is running and the last one began over 60 seconds
      // ago: at exactly 60 seconds it waits, at 61 it goes out. Both fields are set before the
      // send, so a quick second visit does not ping again.
      if (!ping_in_flight && (!last_ping || now() - *last_ping > std::chrono::seconds(60))) {
        last_ping = now();
        ping_in_flight = true;
        send(cmd::Ping{false});
      }
      break;
    case SK::Account:
      send(cmd::RefreshAccount{});
      send(cmd::LoadReferrals{});
      break;
    case SK::Payment:
      if (!plans.loaded()) plans.set_loading();
      checkout_error.reset();
      checkout_forbidden = false;
      send(cmd::LoadPlans{locale_code()});
      break;
    case SK::Redeem:
      redeem_error.reset();
      break;
    case SK::Devices:
      if (!devices.loaded()) devices.set_loading();
      // A removal question left open on an earlier visit must not still be waiting for an answer.
      confirm_remove_device.reset();
      send(cmd::LoadDevices{});
      break;
    case SK::Support:
      if (!tickets.loaded()) tickets.set_loading();
      send(cmd::LoadTickets{});
      break;
    case SK::Ticket: {
      auto* d = ticket_detail.value();
      // Another ticket's detail is replaced by the loading state; the same slug keeps its detail
      // while it reloads.
      if (!(d && d->ticket.slug == next.slug)) ticket_detail.set_loading();
      send(cmd::LoadTicket{next.slug});
      break;
    }
    case SK::NewTicket:
      ticket_error.reset();
      break;
  }
  // Moved only now, because the cases above still read the slug.
  screen = std::move(next);
}

// A forced ping skips both the running-ping check and the interval; an unforced one follows
// ping_rule.
void App::ping_servers(bool force) {
  if (force) {
    last_ping = now();
    ping_in_flight = true;
    send(cmd::Ping{true});
    return;
  }
  ping_rule();
}

// The background limit, counted from the start of the last ping: exactly 3600 seconds later it
// still returns, after that it pings. Sign-in and a new country list come through here too.
void App::ping_rule() {
  if (ping_in_flight) return;
  if (last_ping && now() - *last_ping <= std::chrono::seconds(3600)) return;
  last_ping = now();
  ping_in_flight = true;
  send(cmd::Ping{false});
}

// Connecting counts as on, so a second press cancels the attempt. Switching off also drops
// connect_when_paid, or a later payment would bring the connection up unasked.
void App::toggle_connection() {
  if (!conn.disconnected()) {
    connect_when_paid = false;
    conn = ShownConn{};
    send(cmd::Disconnect{});
    return;
  }
  auto country = current_country();
  if (!country) {
    toast(std::string(i18n::tr(ui_language, "toast_select_server")));
    return;
  }
  // With neither profile nor status, is_premium() is false merely for lack of data, so the
  // connection goes ahead. For a known unpaid account the wish is kept in connect_when_paid, which
  // paid_access_follow_up redeems.
  if (backend && (profile || status) && !is_premium()) {
    connect_when_paid = true;
    toast(std::string(i18n::tr(ui_language, "toast_subscription_required")));
    send(cmd::RefreshAccount{});
    navigate(Screen::of(SK::Payment));
    return;
  }
  std::vector<std::string> codes;
  for (const auto& c : countries) codes.push_back(c.country);
  auto order = services_.routing.country_try_order(*country, default_country, codes);
  conn = ShownConn{ShownConn::Kind::Connecting, {}, {}, {}};
  if (backend) {
    auto spec = services_.routing.routing_lists(config, routing_list.value_or(""), routing_rules);
    send(cmd::Connect{std::move(order), std::move(spec)});
  } else {
    // A demonstration connection for screenshots: a documentation address.
    conn = ShownConn{ShownConn::Kind::Connected, *country, "192.0.2.10", now()};
  }
}

// Choosing the country already selected leaves a running connection alone. Home is opened before
// reconnecting, so that if toggle_connection sends the user to the payment screen, that screen
// wins.
void App::select_country(const std::string& code) {
  const bool changed = config.selected_country != code;
  config.selected_country = code;
  save_config();
  navigate(Screen::of(SK::Home));
  if (changed && !conn.disconnected()) {
    // The old connection is taken down first, as the tray's server choice does.
    conn = ShownConn{};
    send(cmd::Disconnect{});
    // With conn just reset, this takes the connecting branch; with the old state it would only
    // disconnect.
    toggle_connection();
  }
}

// While connected, the new settings apply at once with the list at hand. After a home country
// change that list is still the old one, so routing_reapply_for makes the RoutingList handler
// apply them again when the new one arrives.
void App::apply_settings(bool home_country_changed) {
  save_config();
  if (home_country_changed) send(cmd::RefreshRoutingList{services_.routing.home_country(config), false});
  if (conn.connected()) {
    if (home_country_changed) routing_reapply_for = services_.routing.home_country(config);
    send(cmd::ApplyRouting{services_.routing.routing_lists(config, routing_list.value_or(""), routing_rules)});
  }
}

// Checks out directly only if the loaded plans offer a trial; otherwise the payment screen opens,
// which requests the plans.
void App::start_trial() {
  if (checkout_pending) return;
  if (auto* list = plans.value()) {
    if (auto trial = screens::payment::find_trial_plan(*list)) {
      checkout_error.reset();
      send(cmd::Checkout{trial->slug, "trial", locale_code()});
      return;
    }
  }
  navigate(Screen::of(SK::Payment));
}

void App::checkout(const std::string& plan_slug, const std::string& method) {
  if (checkout_pending) return;
  checkout_error.reset();
  if (method == "web") {
    // The payment page is watched like a redirect; no CheckoutPending comes back.
    send(cmd::OpenPaymentPage{});
    return;
  }
  send(cmd::Checkout{plan_slug, method, locale_code()});
}

// Disconnect is decided before conn is reset, since the check reads it. In the config only the
// token and email go; the selected and recent countries and other settings stay.
void App::sign_out() {
  if (!conn.disconnected()) send(cmd::Disconnect{});
  conn = ShownConn{};
  connect_when_paid = false;
  config.token.reset();
  // The next account must not see this one's address, drafts or open request.
  config.email.reset();
  profile.reset();
  status.reset();
  referrals.reset();
  pair_code.reset();
  happ_link.reset();
  tickets.reset();
  plans.reset();
  devices.reset();
  ticket_detail.reset();
  reply_text.clear();
  ticket_subject.clear();
  ticket_message.clear();
  ticket_category = "connection";
  redeem_code.clear();
  confirm_remove_device.reset();
  screen = Screen::of(SK::Home);
  save_config();
  send(cmd::SetToken{std::nullopt});
}

// A status that has arrived decides alone, even when it says no. Until then the profile's plan
// slug is used: "premium-year" counts, "basic" does not.
bool App::is_premium() const {
  if (status) return status->is_premium;
  if (profile && profile->plan) {
    const auto& slug = profile->plan->slug;
    return slug == "trial" || slug == "ultimate" || slug.starts_with("premium");
  }
  return false;
}

// While the country list is empty the selection is returned unchecked. Afterwards one missing from
// the list is passed over: "de" selected, "nl" and "fi" listed, default "fi" gives "fi"; with no
// default it gives "nl", the first.
std::optional<std::string> App::current_country() const {
  if (config.selected_country) {
    const auto& sel = *config.selected_country;
    if (countries.empty()) return sel;
    for (const auto& c : countries)
      if (c.country == sel) return sel;
  }
  if (default_country) return default_country;
  if (!countries.empty()) return countries.front().country;
  return std::nullopt;
}

// The status text goes before the profile's. An empty text yields no label, so callers need not
// test for it.
std::optional<std::string> App::plan_label() const {
  std::optional<std::string> text;
  if (status && status->plan_time_left) text = status->plan_time_left;
  else if (profile && profile->plan && profile->plan->time_left) text = profile->plan->time_left;
  if (text && text->empty()) return std::nullopt;
  return text;
}

namespace screens::payment {

// Goes by the payment method's id, not the plan's slug; the first match in list order wins.
std::optional<TrialPlan> find_trial_plan(const std::vector<tw_api::Plan>& plans) {
  for (const auto& plan : plans)
    for (const auto& method : plan.payment_methods)
      if (method.id == "trial") return TrialPlan{plan.slug, method};
  return std::nullopt;
}

}  // namespace screens::payment

}  // namespace tarnwell::gui
