// The backend's tasks: the one the dispatcher runs for each command. Tests replace them with
// recording stand-ins.

#include "backend/analytics.h"
#include "backend/billing.h"
#include "backend/connect_flow.h"
#include "backend/lists.h"
#include "backend/protected_ping.h"
#include "backend/request_tasks.h"
#include "backend/state.h"
#include "backend/tunnel_watcher.h"
#include "backend/web_sign_in_task.h"

namespace tarnwell::backend {

// Builds the table by which the dispatcher reaches the real tasks. The slots are called with the
// state first, while many of the functions behind them take it last, so the lambdas reorder the
// arguments and unpack the command's fields. Every call returns the awaitable unrun, apart from
// the payment watch, which is started directly.
Tasks default_tasks() {
  Tasks t;
  t.watch_tunnel_events = [](StatePtr state) {
    WatcherHooks hooks;
    // The hooks keep only a weak reference, so a stored hook does not keep the backend state
    // alive. Each one locks it on use and does nothing once the state is gone.
    std::weak_ptr<BackendState> weak = state;
    // The watcher's reports carry no outcome, so they count as failures.
    hooks.track = [weak](std::string_view type, TunnelReport report) {
      auto s = weak.lock();
      if (!s) return;
      // The report arrives by value, so its strings can be moved out; fields not set here keep the
      // defaults of AnalyticsEvent.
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
  t.load_countries = [](StatePtr state) { return load_countries(std::move(state)); };
  t.ping = protected_ping_task();
  // connect has a fourth parameter, the timings, and a default argument is not part of a
  // function's type. The wrapper leaves it out, so a real connect runs with kVerdictLimit and a
  // pause of one second.
  t.connect = [](StatePtr state, std::vector<std::string> countries, tw_protocol::RoutingSpec routing) {
    return connect(std::move(state), std::move(countries), std::move(routing));
  };
  t.apply_routing = [](StatePtr state, tw_protocol::RoutingSpec spec) { return apply_routing(std::move(spec), std::move(state)); };
  t.load_plans = [](StatePtr state, command::LoadPlans c) { return load_plans(std::move(c.country), std::move(state)); };
  t.checkout = [](StatePtr state, command::Checkout c) {
    return checkout(std::move(c.plan_slug), std::move(c.payment_method), std::move(c.country_code), std::move(state));
  };
  // Unlike its neighbours this returns nothing to await: the dispatcher calls it in place instead
  // of spawning it.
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
  // The list name comes already in lower case from the dispatcher.
  t.refresh_routing_list = [](StatePtr state, std::string list, bool force) {
    return refresh_routing_list(std::move(list), force, std::move(state));
  };
  t.check_update = [](StatePtr state) { return check_update(std::move(state)); };
  return t;
}

}  // namespace tarnwell::backend
