/*
 * Checks how App turns backend events into state, commands, toasts and saves. The main test is a
 * table: a row prepares the app, posts one event, pumps it and compares all four effects, so an
 * unexpected command or save fails as surely as a missing one. The other tests cover what a single
 * event cannot show: the wording of notices, several events in one frame, a closed queue, and the
 * service reports whose effect depends on the report before them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "harness.h"

namespace tarnwell::gui::testing {
namespace {

using SK = Screen::Kind;

// Toasts are compared as a whole list, so an extra toast fails a row just as a wrong text does.
std::vector<std::string> toast_texts(const App& app) {
  std::vector<std::string> out;
  for (const auto& t : app.toasts) out.push_back(t.text);
  return out;
}

// The slug is the one field these tests tell tickets apart by; the rest stays at its defaults.
tw_api::SupportTicket ticket(std::string slug) {
  tw_api::SupportTicket t;
  t.slug = std::move(slug);
  return t;
}
// The conversation is left empty, since the rows check which ticket is held and not its messages.
tw_api::TicketDetailResponse detail(std::string slug) {
  tw_api::TicketDetailResponse d;
  d.ticket = ticket(std::move(slug));
  return d;
}

// One event with everything it may cause. The three expectations on commands, toasts and saves are
// compared even when empty or zero; before and check may be null, for a row that needs no
// preparation or has no field worth looking at.
struct Row {
  std::string name;
  std::function<void(App&)> before;  // the starting state
  backend::BackendEvent event;
  std::vector<std::string> commands;  // kinds queued, in order
  std::vector<std::string> toasts;
  // Counts whole writes of the settings, so two changes in one save still count as one.
  int saves;
  std::function<void(App&, FakeWorld&)> check;  // fields
};

// Runs the table. The payloads are built first because several rows share them.
TEST(EventPump, EveryRowOfTheEffectTable) {
  tw_api::User user;
  user.email = "u@example.com";
  user.plan = tw_api::UserPlan{};
  user.plan->slug = "free";
  tw_api::UserStatus free_status;
  tw_api::CountryListResponse list;
  list.countries.resize(12);
  // Gives the codes CA to CL, all distinct. Twelve is more than the ten recent countries that get
  // picked, so the choice has something to leave out.
  for (int i = 0; i < 12; ++i) list.countries[i].country = std::string("C") + static_cast<char>('A' + i);
  list.default_country = "CB";
  tw_api::Plan plan;
  plan.slug = "month";
  tw_api::DevicesResponse devs;
  devs.limit = 3;
  tw_api::PairCode code;
  code.code = "123456";
  tw_api::AppUpdate upd;
  upd.update_available = true;
  tw_api::ReferralInfo ref;
  ref.link = "https://x.example/r";
  backend::Usage usage;
  usage.today_down = 5;
  usage.total_up = 9;
  tw_api::RoutingRule rule;
  rule.type = "domain_suffix";
  rule.value = "ru";

  const std::vector<Row> rows = {
      {"0 SignedIn", [](App& a) {
         // The app starts signed in, so the token is removed to make the new one visible. The form
         // is filled and its flags raised to show that a successful sign-in resets them all.
         a.config.token.reset();
         a.signin_email = "e";
         a.signin_password = "p";
         a.signin_error = "old";
         a.signin_busy = a.signin_register = a.browser_signin_pending = true;
       },
       ev::SignedIn{"new", "n@example.com"}, {"LoadCountries", "Ping"}, {}, 1,
       [](App& a, FakeWorld&) {
         EXPECT_EQ(a.config.token, "new");
         EXPECT_EQ(a.config.email, "n@example.com");
         EXPECT_TRUE(a.signin_email.empty() && a.signin_password.empty());
         EXPECT_FALSE(a.signin_error || a.signin_busy || a.signin_register || a.browser_signin_pending);
         // Set as soon as Ping is queued, before the backend reports Pinging.
         EXPECT_TRUE(a.ping_in_flight);
       }},
      {"1 SignInFailed", [](App& a) { a.signin_busy = true; }, ev::SignInFailed{"wrong password"}, {}, {}, 0,
       [](App& a, FakeWorld&) {
         // Busy has to end on failure too, or the form would stay locked.
         EXPECT_FALSE(a.signin_busy);
         EXPECT_EQ(a.signin_error, "wrong password");
       }},
      {"2 SignInPending", nullptr, ev::SignInPending{true}, {}, {}, 0,
       [](App& a, FakeWorld&) { EXPECT_TRUE(a.browser_signin_pending); }},
      {"3 SessionExpired with a token", nullptr, ev::SessionExpired{}, {"SetToken"},
       {"Your session expired — please sign in again"}, 1,
       [](App& a, FakeWorld&) {
         // The account data goes together with the token. With a token the user is also told why;
         // the signed-out row after this one runs the same clearing without a toast.
         EXPECT_FALSE(a.config.token);
         EXPECT_FALSE(a.status);
       }},
      {"3 SessionExpired signed out", [](App& a) { a.config.token.reset(); }, ev::SessionExpired{}, {"SetToken"}, {},
       1, [](App& a, FakeWorld&) { EXPECT_FALSE(a.profile); }},
      {"4 Profile", [](App& a) {
         // The e-mail is removed so that the profile has to supply it. The status is removed so
         // that the plan slug "free" decides, and an unpaid account makes the app load the plans.
         a.config.email.reset();
         a.status.reset();
       },
       ev::Profile{user}, {"LoadPlans"}, {}, 0,
       [](App& a, FakeWorld&) {
         // The e-mail is filled in memory; the row expects no save for it.
         EXPECT_EQ(a.config.email, "u@example.com");
         ASSERT_TRUE(a.profile);
         EXPECT_TRUE(a.plans.loading());
       }},
      {"5 Status", nullptr, ev::Status{free_status}, {"LoadPlans"}, {}, 0,
       [](App& a, FakeWorld&) {
         // A status without premium queues LoadPlans, just as the free profile does.
         ASSERT_TRUE(a.status);
         EXPECT_FALSE(a.status->is_premium);
       }},
      {"6 Countries, first time", [](App& a) { a.config.recent_countries.clear(); }, ev::Countries{list}, {"Ping"},
       {}, 1,
       [](App& a, FakeWorld&) {
         // The list has no recent countries to go with it on a first start, so some are picked at
         // random and saved. The next row has DE stored already and expects neither a change nor a
         // save.
         EXPECT_EQ(a.countries.size(), 12u);
         EXPECT_EQ(a.default_country, "CB");
         // Ten distinct codes of the list, in the order the random source gave.
         auto recent = a.config.recent_countries;
         ASSERT_EQ(recent.size(), 10u);
         // Sorting first is needed because unique only finds equal neighbours.
         std::sort(recent.begin(), recent.end());
         EXPECT_EQ(std::unique(recent.begin(), recent.end()), recent.end());
         for (const auto& code : recent) EXPECT_TRUE(code.size() == 2 && code[0] == 'C') << code;
         // recent is sorted by now, which is the order of the list, so the comparison shows that
         // the stored choice was shuffled.
         EXPECT_NE(a.config.recent_countries, recent);  // not the list order
       }},
      {"6 Countries, recent kept", nullptr, ev::Countries{list}, {"Ping"}, {}, 0,
       [](App& a, FakeWorld&) { EXPECT_EQ(a.config.recent_countries, (std::vector<std::string>{"DE"})); }},
      {"7 Pinging", nullptr, ev::Pinging{true}, {}, {}, 0, [](App& a, FakeWorld&) { EXPECT_TRUE(a.ping_in_flight); }},
      {"8 Pings", [](App& a) { a.pings["XX"] = 1; }, ev::Pings{{{"DE", 30}, {"NL", std::nullopt}}}, {}, {}, 0,
       [](App& a, FakeWorld&) {
         EXPECT_EQ(a.pings.size(), 2u);
         EXPECT_EQ(a.pings.at("DE"), 30u);
       }},
      {"9 Conn disconnected", [](App& a) {
         // The old speeds are planted because no further Usage event is expected to reset them;
         // without the clearing, the screen would go on showing traffic after the disconnect.
         a.rates = {5, 6};
         a.conn.kind = ShownConn::Kind::Connected;
       },
       ev::Conn{backend::conn_state::Disconnected{}}, {}, {}, 0,
       [](App& a, FakeWorld&) {
         EXPECT_TRUE(a.conn.disconnected());
         EXPECT_EQ(a.rates, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
       }},
      {"9 Conn connecting", nullptr, ev::Conn{backend::conn_state::Connecting{}}, {}, {}, 0,
       [](App& a, FakeWorld&) { EXPECT_EQ(a.conn.kind, ShownConn::Kind::Connecting); }},
      {"9 Conn connected", nullptr, ev::Conn{backend::conn_state::Connected{"NL", "nl1.example"}}, {}, {}, 1,
       [](App& a, FakeWorld& w) {
         // The name and server come from the event, but the start time comes from the app's clock.
         EXPECT_TRUE(a.conn.connected());
         EXPECT_EQ(a.conn.country, "NL");
         EXPECT_EQ(a.conn.server, "nl1.example");
         EXPECT_EQ(a.conn.since, w.clock);
         // The country moves to the front of the recent list, ahead of the stored DE. That change
         // is the one save of this row.
         EXPECT_EQ(a.config.recent_countries, (std::vector<std::string>{"NL", "DE"}));
       }},
      {"10 SelectedCountry", nullptr, ev::SelectedCountry{"NL"}, {}, {}, 1,
       [](App& a, FakeWorld& w) {
         // The choice can also come from the backend, and it is saved like one made by the user,
         // so that it outlives a restart.
         EXPECT_EQ(a.config.selected_country, "NL");
         EXPECT_EQ(w.saves.back().selected_country, "NL");
       }},
      {"11 Usage", nullptr, ev::Usage{usage, 100, 200}, {}, {}, 0,
       [](App& a, FakeWorld&) {
         // Totals and current speeds travel in one event but are kept apart, which is why a
         // disconnect can zero the speeds and leave the totals.
         EXPECT_EQ(a.usage.today_down, 5u);
         EXPECT_EQ(a.usage.total_up, 9u);
         EXPECT_EQ(a.rates, (std::pair<std::uint64_t, std::uint64_t>{100, 200}));
       }},
      {"12 Toast", nullptr, ev::Toast{backend::notice::AllFailed{}}, {},
       {"Connection failed. Try selecting a different country."}, 0, nullptr},
      {"13 Plans loaded", nullptr, ev::Plans{std::vector<tw_api::Plan>{plan}}, {}, {}, 0,
       [](App& a, FakeWorld&) { EXPECT_EQ(a.plans.value()->at(0).slug, "month"); }},
      {"13 Plans failed", nullptr, ev::Plans{std::unexpected(std::string("down"))}, {}, {}, 0,
       [](App& a, FakeWorld&) { EXPECT_EQ(*a.plans.failure(), "down"); }},
      {"14 CheckoutPending", nullptr, ev::CheckoutPending{"card"}, {}, {}, 0,
       [](App& a, FakeWorld&) { EXPECT_EQ(a.checkout_pending, "card"); }},
      {"15 CheckoutFailed from Home", nullptr, ev::CheckoutFailed{"forbidden here", true}, {"LoadPlans"}, {}, 0,
       [](App& a, FakeWorld&) {
         // The switch goes through the opening of Payment, which clears checkout_error and
         // checkout_forbidden and queues LoadPlans. Storing the failure before it would lose the
         // message.
         EXPECT_EQ(a.screen.kind, SK::Payment);
         EXPECT_EQ(a.checkout_error, "forbidden here");  // stored after the switch
         EXPECT_TRUE(a.checkout_forbidden);
       }},
      {"16 PaymentWatch", nullptr, ev::PaymentWatch{"https://pay.example/x"}, {}, {}, 0,
       [](App& a, FakeWorld&) { EXPECT_EQ(a.payment_watch, "https://pay.example/x"); }},
      {"17 PaymentDone on Payment", [](App& a) {
         // Starts on Payment, since the effect to show is leaving it. No toast is expected, as a
         // separate notice brings the text.
         a.screen = Screen::of(SK::Payment);
         a.payment_watch = "u";
       },
       ev::PaymentDone{}, {}, {}, 0,
       [](App& a, FakeWorld&) {
         EXPECT_EQ(a.screen.kind, SK::Home);
         EXPECT_FALSE(a.payment_watch);
       }},
      {"18 Redeemed ok", [](App& a) {
         // Starts with a typed code and a raised busy flag, the state left by a submitted form.
         a.redeem_code = "CODE";
         a.redeem_busy = true;
         a.screen = Screen::of(SK::Redeem);
       },
       ev::Redeemed{std::nullopt}, {}, {"Premium activated!"}, 0,
       [](App& a, FakeWorld&) {
         // The used code is removed on success so that it cannot be sent a second time by mistake.
         EXPECT_TRUE(a.redeem_code.empty());
         EXPECT_FALSE(a.redeem_busy);
         EXPECT_EQ(a.screen.kind, SK::Home);
       }},
      {"18 Redeemed failed", [](App& a) { a.redeem_busy = true; }, ev::Redeemed{"expired code"}, {}, {}, 0,
       [](App& a, FakeWorld&) {
         // The reason goes to the form's own field and not to a toast, so the row expects none.
         EXPECT_EQ(a.redeem_error, "expired code");
         EXPECT_FALSE(a.redeem_busy);
       }},
      {"19 Tickets", nullptr, ev::Tickets{std::vector<tw_api::SupportTicket>{ticket("t1")}}, {}, {}, 0,
       [](App& a, FakeWorld&) { EXPECT_EQ(a.tickets.value()->size(), 1u); }},
      {"20 Ticket", nullptr, ev::Ticket{detail("t1")}, {}, {}, 0,
       [](App& a, FakeWorld&) { EXPECT_EQ(a.ticket_detail.value()->ticket.slug, "t1"); }},
      {"21 TicketCreated", [](App& a) {
         // Every form field gets a value other than its default, so that the reset shows in all of
         // them.
         a.ticket_sending = true;
         a.ticket_category = "billing";
         a.ticket_subject = "s";
         a.ticket_message = "m";
         a.ticket_error = "old";
       },
       ev::TicketCreated{ticket("new1")}, {"LoadTicket", "LoadTickets"}, {"Request sent — we'll reply here"}, 0,
       [](App& a, FakeWorld&) {
         EXPECT_FALSE(a.ticket_sending);
         // The category returns to its default "connection" and not to an empty text.
         EXPECT_EQ(a.ticket_category, "connection");
         EXPECT_TRUE(a.ticket_subject.empty() && a.ticket_message.empty());
         EXPECT_FALSE(a.ticket_error);
         // The ticket just created is opened, which queues LoadTicket; LoadTickets follows for the
         // list.
         EXPECT_EQ(a.screen, Screen::ticket("new1"));
       }},
      {"21 TicketCreated failed", [](App& a) { a.ticket_sending = true; },
       ev::TicketCreated{std::unexpected(std::string("too long"))}, {}, {}, 0,
       [](App& a, FakeWorld&) {
         // The error stays beside the form and the screen does not change. A failed reply, further
         // down, goes to a toast instead.
         EXPECT_EQ(a.ticket_error, "too long");
         EXPECT_FALSE(a.ticket_sending);
       }},
      {"22 ReplySent", [](App& a) {
         // A reply in flight with its text still in the box, the state in which the answer
         // arrives.
         a.reply_sending = true;
         a.reply_text = "hi";
       },
       ev::ReplySent{detail("t1")}, {"LoadTickets"}, {}, 0,
       [](App& a, FakeWorld&) {
         // The text is cleared once the backend confirms. In the failed row it stays, so the user
         // can send "hi" again without retyping it.
         EXPECT_TRUE(a.reply_text.empty());
         EXPECT_FALSE(a.reply_sending);
         EXPECT_TRUE(a.ticket_detail.loaded());
       }},
      {"22 ReplySent failed", [](App& a) { a.reply_text = "hi"; },
       ev::ReplySent{std::unexpected(std::string("closed ticket"))}, {}, {"closed ticket"}, 0,
       [](App& a, FakeWorld&) { EXPECT_EQ(a.reply_text, "hi"); }},
      {"23 Referrals", nullptr, ev::Referrals{ref}, {}, {}, 0,
       [](App& a, FakeWorld&) { EXPECT_EQ(a.referrals->link, "https://x.example/r"); }},
      {"24 Devices", nullptr, ev::Devices{devs}, {}, {}, 0,
       [](App& a, FakeWorld&) { EXPECT_EQ(a.devices.value()->limit, 3); }},
      {"25 PairCode", [](App& a) { a.pair_code_busy = true; }, ev::PairCode{code}, {}, {}, 0,
       [](App& a, FakeWorld& w) {
         // The code is stored together with the time it arrived, taken from the app's clock, from
         // which its age can be told.
         EXPECT_FALSE(a.pair_code_busy);
         EXPECT_EQ(a.pair_code->first.code, "123456");
         EXPECT_EQ(a.pair_code->second, w.clock);
       }},
      {"25 PairCode failed", [](App& a) { a.pair_code_busy = true; },
       ev::PairCode{std::unexpected(std::string("limit reached"))}, {}, {"limit reached"}, 0,
       [](App& a, FakeWorld&) { EXPECT_FALSE(a.pair_code || a.pair_code_busy); }},
      {"26 HappLink", [](App& a) { a.happ_link_busy = true; }, ev::HappLink{std::string("happ://x")}, {}, {}, 0,
       [](App& a, FakeWorld&) {
         // A link needs no time beside it, unlike the pair code. A failure of either is reported
         // by a toast.
         EXPECT_EQ(a.happ_link, "happ://x");
         EXPECT_FALSE(a.happ_link_busy);
       }},
      {"26 HappLink failed", nullptr, ev::HappLink{std::unexpected(std::string("nope"))}, {}, {"nope"}, 0, nullptr},
      {"27 RoutingList", nullptr, ev::RoutingList{"ru", {rule}}, {}, {}, 0,
       [](App& a, FakeWorld&) {
         // The list and its rules are stored together. The app is disconnected, so no ApplyRouting
         // is expected.
         EXPECT_EQ(a.routing_list, "ru");
         EXPECT_EQ(a.routing_rules.size(), 1u);
       }},
      {"28 Update", nullptr, ev::Update{upd}, {}, {}, 0, [](App& a, FakeWorld&) { EXPECT_TRUE(a.update); }},
      {"29 ServiceStatus busy", nullptr, ev::ServiceStatus{false, true, std::nullopt}, {}, {}, 0,
       [](App& a, FakeWorld&) { EXPECT_TRUE(a.service_busy); }},
  };

  // The rows are independent and could run in any order, because app and world are built anew for
  // each.
  for (const auto& row : rows) {
    // Adds the row's name to a failure message; the line number alone would be the same for all
    // rows.
    SCOPED_TRACE(row.name);
    FakeWorld w;
    auto app = signed_in_app(w, true);
    // Runs before the event is posted. The preparation writes to fields directly, so it queues no
    // command and makes no save that would spoil the counts.
    if (row.before) row.before(*app);
    w.post(row.event);
    app->pump_backend_events();
    // The world starts with an empty queue, so the kinds listed here come from this one event.
    EXPECT_EQ(w.sent_kinds(), row.commands);
    EXPECT_EQ(toast_texts(*app), row.toasts);
    EXPECT_EQ(static_cast<int>(w.saves.size()), row.saves);
    if (row.check) row.check(*app, w);
  }
}

// The backend sends notices as data, and the app words them in the interface language. The table
// fixes the English text of each.
TEST(EventPump, NoticeTexts) {
  namespace nt = backend::notice;
  struct Case {
    backend::Notice notice;
    std::string text;
  };
  // Country codes become names whatever their case: "de" gives Germany. A known rejection code
  // such as "disabled" has its own sentence and an unknown one gets the general text. Text is
  // passed on untouched, so its {0} is not taken for a placeholder.
  const std::vector<Case> cases = {
      {nt::TryingNext{}, "Trying next server…"},
      {nt::CountryFailover{"de", "NL"}, "Couldn't reach Germany — trying Netherlands…"},
      {nt::ConnectedViaFallback{"DE", "FI"}, "Germany unavailable — connected via Finland"},
      {nt::ConnectFailed{"probe failed"}, "Failed to connect: probe failed"},
      {nt::AdminDenied{}, "Administrator permission is needed to set up the VPN"},
      {nt::PingFailed{}, "Couldn't load server list. Check your connection."},
      {nt::PaymentSuccess{}, "Payment successful! Premium is active."},
      {nt::PaymentTimeout{}, "Payment not confirmed yet. If you paid, Premium will turn on shortly."},
      {nt::TrialStarted{}, "Your free trial has started"},
      {nt::RedeemSuccess{}, "Premium activated!"},
      {nt::DevicesRemoved{}, "Device removed"},
      {nt::OtherVpn{"12"},
       "Another VPN is already routing all traffic (network interface #12). Turn it off (for example Happ) and try "
       "again."},
      {nt::TrafficTaken{"7"},
       "Another VPN (network interface #7) has taken over the traffic: it now goes through that VPN, not Tarnwell. "
       "Turn the other VPN off."},
      {nt::SessionExpired{}, "Your session expired — please sign in again"},
      {nt::GoogleFailed{"timed out"}, "Google sign-in failed: timed out"},
      {nt::GoogleRejected{"disabled"}, "This account is disabled."},
      {nt::GoogleRejected{"whatever"}, "Google sign-in failed. Please try again."},
      {nt::Text{"as is {0}"}, "as is {0}"},
  };
  for (const auto& c : cases) {
    // A new app per case is needed, as the toast list keeps no more than three.
    FakeWorld w;
    auto app = signed_in_app(w);
    w.post(ev::Toast{c.notice});
    app->pump_backend_events();
    // Has to be an ASSERT, because the next line reads the first toast and would run past the end
    // of an empty list.
    ASSERT_EQ(app->toasts.size(), 1u);
    EXPECT_EQ(app->toasts[0].text, c.text);
  }
}

// Two properties of the pump: it drains the queue in one call, and it copes with a queue whose
// sender is gone.
TEST(EventPump, AllPendingEventsApplyInOneFrameAndAClosedQueueEndsQuietly) {
  FakeWorld w;
  auto app = signed_in_app(w);
  w.post(ev::Conn{backend::conn_state::Connecting{}});
  w.post(ev::Conn{backend::conn_state::Connected{"DE", "s"}});
  // One frame takes both events in order, so the later Connected is what remains.
  app->logic();
  EXPECT_TRUE(app->conn.connected());
  w.events.reset();  // the backend ended
  // Set after the queue closed, to stand for an order whose answer is lost. Left in place, it
  // would block checkouts for good.
  app->checkout_pending = "card";
  app->logic();
  // The closed queue is found again in each frame, so a second call checks that meeting it
  // repeatedly does no harm.
  app->logic();
  // The end of the backend is not treated as a disconnect: the shown state stays as last reported.
  EXPECT_TRUE(app->conn.connected());
  EXPECT_FALSE(app->checkout_pending);  // no answer can come any more
}

// The three values of ServiceStatus are installed, busy and an error. The toast depends on how a
// report differs from the one before, so the steps build on each other and cannot be reordered.
TEST(EventPump, ServiceInstallAndRemovalToasts) {
  FakeWorld w;
  auto app = signed_in_app(w);
  app->config.use_service = false;
  app->pending_service_action = ServiceAction::Install;
  // A busy report is an interim one: it raises no toast and keeps the pending action. The next
  // report, installed and no longer busy, completes it.
  w.post(ev::ServiceStatus{false, true, std::nullopt});
  w.post(ev::ServiceStatus{true, false, std::nullopt});
  app->pump_backend_events();
  EXPECT_EQ(toast_texts(*app), (std::vector<std::string>{"Background service installed — no more password prompts"}));
  // The finished installation also switches the setting on, hands it to the services and saves it,
  // all in a single write.
  EXPECT_TRUE(app->config.use_service);
  EXPECT_EQ(w.use_service_flags.back(), true);
  EXPECT_EQ(w.saves.size(), 1u);
  EXPECT_EQ(app->pending_service_action, ServiceAction::None);

  // A report that changes nothing keeps no toast; removal then toasts once.
  app->toasts.clear();
  app->pending_service_action = ServiceAction::Remove;
  // The service was installed before and still is, so the removal has not happened yet. The action
  // stays pending and is completed by the report after it.
  w.post(ev::ServiceStatus{true, false, std::nullopt});
  app->pump_backend_events();
  EXPECT_TRUE(app->toasts.empty());
  EXPECT_EQ(app->pending_service_action, ServiceAction::Remove);
  w.post(ev::ServiceStatus{false, false, std::nullopt});
  app->pump_backend_events();
  EXPECT_EQ(toast_texts(*app), (std::vector<std::string>{"Background service removed"}));

  // Asked to remove, reported installed: still the installed toast.
  app->toasts.clear();
  // The last report said removed, so an installed one is a change again. The toast follows what
  // was reported and not what was asked for.
  app->pending_service_action = ServiceAction::Remove;
  w.post(ev::ServiceStatus{true, false, std::nullopt});
  app->pump_backend_events();
  EXPECT_EQ(toast_texts(*app), (std::vector<std::string>{"Background service installed — no more password prompts"}));

  // Errors, busy or not.
  app->toasts.clear();
  app->pending_service_action = ServiceAction::Install;
  // Errors are told at once, during the work as well as after it.
  w.post(ev::ServiceStatus{false, true, "declined"});
  // Although this report says installed and not busy, the error takes its place: no installed
  // toast appears, and the action stays pending.
  w.post(ev::ServiceStatus{true, false, "half done"});
  app->pump_backend_events();
  EXPECT_EQ(toast_texts(*app),
            (std::vector<std::string>{"Background service: declined", "Background service: half done"}));
  EXPECT_EQ(app->pending_service_action, ServiceAction::Install);
}

}  // namespace
}  // namespace tarnwell::gui::testing
