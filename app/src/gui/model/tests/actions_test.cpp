/*
 * Drives App through its actions against a FakeWorld and checks the queued commands, the fields,
 * the toasts and the saved settings. A test builds an app with signed_in_app, calls an action or
 * posts a backend event, lets pump_backend_events or logic apply what was posted, and then reads
 * the results. Reading with sent or sent_kinds empties the queue, so an expectation covers what
 * was queued since the read before it, and a discarded read just sets a new starting point. App
 * time is w.clock, which the tests move by hand; the quit test measures real time instead.
 */
#include <gtest/gtest.h>

#include <thread>

#include "harness.h"

namespace tarnwell::gui::testing {
namespace {

using SK = Screen::Kind;

// Copies the texts in stored order, oldest first, so that one comparison checks the wording, the
// count and the order.
std::vector<std::string> toast_texts(const App& app) {
  std::vector<std::string> out;
  for (const auto& t : app.toasts) out.push_back(t.text);
  return out;
}

// Opens each screen from the same prepared state and checks which loads it queues. The order of
// the kinds matters: Servers must ask for the countries before the ping.
TEST(Actions, NavigatePreparesEachScreen) {
  struct Case {
    Screen screen;
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases = {
      {Screen::of(SK::Home), {}},
      {Screen::of(SK::Route), {}},
      {Screen::of(SK::Bypass), {}},
      {Screen::of(SK::Settings), {}},
      {Screen::of(SK::Servers), {"LoadCountries", "Ping"}},
      {Screen::of(SK::Account), {"RefreshAccount", "LoadReferrals"}},
      {Screen::of(SK::Payment), {"LoadPlans"}},
      {Screen::of(SK::Redeem), {}},
      {Screen::of(SK::Devices), {"LoadDevices"}},
      {Screen::of(SK::Support), {"LoadTickets"}},
      {Screen::ticket("t9"), {"LoadTicket"}},
      {Screen::of(SK::NewTicket), {}},
  };
  for (const auto& c : cases) {
    // A fresh world per case keeps the queue and the one-minute ping limit of one case from
    // touching the next.
    FakeWorld w;
    auto app = signed_in_app(w);
    // Leftovers of an earlier visit are planted here, because fields that were empty from the
    // start could not show that navigate clears them.
    app->redeem_error = "e";
    app->ticket_error = "e";
    app->checkout_error = "e";
    app->checkout_forbidden = true;
    app->confirm_remove_device = 4;
    app->navigate(c.screen);
    EXPECT_EQ(w.sent_kinds(), c.commands) << to_string(c.screen);
    EXPECT_EQ(app->screen, c.screen);
    if (c.screen.kind == SK::Redeem) {
      EXPECT_FALSE(app->redeem_error);
    }
    if (c.screen.kind == SK::NewTicket) {
      EXPECT_FALSE(app->ticket_error);
    }
    if (c.screen.kind == SK::Payment) {
      EXPECT_FALSE(app->checkout_error);
      EXPECT_FALSE(app->checkout_forbidden);
      // The state turns to loading when the command is queued, with no event pumped.
      EXPECT_TRUE(app->plans.loading());
    }
    if (c.screen.kind == SK::Devices) {
      EXPECT_TRUE(app->devices.loading());
      // A removal waiting for confirmation (device 4 here) must not survive reopening the list, or
      // the prompt would return for a device picked earlier.
      EXPECT_FALSE(app->confirm_remove_device);
    }
  }
}

// Covers two limits on reloading: the age of the last ping, and the ticket already held in
// ticket_detail.
TEST(Actions, ServersPingsOncePerMinuteAndTicketKeepsItsMessages) {
  FakeWorld w;
  auto app = signed_in_app(w);
  app->navigate(Screen::of(SK::Servers));
  // Reports the first ping as finished, which leaves its age to decide about the next visits.
  w.post(ev::Pinging{false});
  app->pump_backend_events();
  // The limit is exclusive: at exactly 60 s the second visit reloads the countries without a ping,
  // and at 60.001 s the third visit pings again.
  w.clock += std::chrono::seconds(60);
  app->navigate(Screen::of(SK::Servers));
  EXPECT_EQ(w.sent_kinds(), (std::vector<std::string>{"LoadCountries", "Ping", "LoadCountries"}));
  w.clock += std::chrono::milliseconds(1);
  app->navigate(Screen::of(SK::Servers));
  EXPECT_EQ(w.sent_kinds(), (std::vector<std::string>{"LoadCountries", "Ping"}));

  tw_api::TicketDetailResponse d;
  d.ticket.slug = "t1";
  // Puts a loaded ticket in place by hand. Opening t1 keeps it on view while LoadTicket fetches it
  // anew; opening t2 must drop it, or the messages of t1 would appear under another ticket.
  app->ticket_detail.state = d;
  app->navigate(Screen::ticket("t1"));
  EXPECT_TRUE(app->ticket_detail.loaded());
  app->navigate(Screen::ticket("t2"));
  EXPECT_TRUE(app->ticket_detail.loading());

  // A forced ping goes even while one is in flight.
  app->ping_servers(false);
  EXPECT_TRUE(w.sent_kinds().size() == 2u);  // the two LoadTicket
  app->ping_servers(true);
  auto sent = w.sent();
  ASSERT_EQ(sent.size(), 1u);
  // The forced flag travels with the command to the backend.
  EXPECT_EQ(sent[0], backend::BackendCommand(cmd::Ping{true}));
}

// Checks the order in which the query methods consult their sources, by removing one source after
// another.
TEST(Actions, Queries) {
  FakeWorld w;
  auto app = signed_in_app(w);
  // current_country
  app->config.selected_country = "FI";
  app->default_country = "NL";
  // The selected FI gives way to the default NL, and without a default to DE from the country
  // list. It is returned once the list is empty, and with no selection either the answer is
  // nullopt.
  EXPECT_EQ(app->current_country(), "NL");
  app->default_country.reset();
  EXPECT_EQ(app->current_country(), "DE");
  app->countries.clear();
  EXPECT_EQ(app->current_country(), "FI");
  app->config.selected_country.reset();
  EXPECT_EQ(app->current_country(), std::nullopt);

  // is_premium by plan slug without status
  app->status.reset();
  app->profile = tw_api::User{};
  app->profile->plan = tw_api::UserPlan{};
  // The match is case-sensitive and starts at the first letter: premium-year counts as paid,
  // Premium and xpremium do not.
  for (auto [slug, paid] : std::vector<std::pair<std::string, bool>>{
           {"premium", true}, {"premium-year", true}, {"trial", true}, {"ultimate", true}, {"free", false},
           {"Premium", false}, {"xpremium", false}}) {
    app->profile->plan->slug = slug;
    EXPECT_EQ(app->is_premium(), paid) << slug;
  }
  // plan_label
  app->profile->plan->time_left = "5 days";
  EXPECT_EQ(app->plan_label(), "5 days");
  app->status = tw_api::UserStatus{};
  // Once a status exists it alone gives the label. Its empty text means no label, not a return to
  // the "5 days" of the profile.
  app->status->plan_time_left = "";
  EXPECT_EQ(app->plan_label(), std::nullopt);
  app->status->plan_time_left = "1 day";
  EXPECT_EQ(app->plan_label(), "1 day");
}

// Raising a fourth toast while three are shown drops the oldest at once; the newest three
// stay in order, each with the time it was raised.
TEST(Actions, ToastKeepsTheNewestThree) {
  using namespace std::chrono_literals;
  FakeWorld w;
  auto app = signed_in_app(w);
  const AppClock::time_point t0 = w.clock;
  // The clock moves after each toast, so the four are raised at t0, t0+1s, t0+2s and t0+3s.
  // Dropping "one" leaves t0+1s in front and t0+3s at the back, which proves that the kept toasts
  // were not stamped again.
  for (const char* text : {"one", "two", "three", "four"}) {
    app->toast(text);
    w.clock += 1s;
  }
  EXPECT_EQ(toast_texts(*app), (std::vector<std::string>{"two", "three", "four"}));
  ASSERT_EQ(app->toasts.size(), 3u);
  EXPECT_EQ(app->toasts.front().created, t0 + 1s);
  EXPECT_EQ(app->toasts.back().created, t0 + 3s);
  app->toast(std::string("five"));
  EXPECT_EQ(toast_texts(*app), (std::vector<std::string>{"three", "four", "five"}));
}

// Follows the wish to connect from the refused click, through the payment, to the automatic
// connect, and then the cases where no subscription check or no country applies.
TEST(Scenario, ConnectWhenPaid) {
  FakeWorld w;
  auto app = signed_in_app(w, /*premium=*/false);
  // Without premium the click queues no Connect. It opens Payment and remembers the wish in
  // connect_when_paid; RefreshAccount goes ahead of LoadPlans, so the account is asked for again
  // as well.
  app->toggle_connection();
  EXPECT_EQ(toast_texts(*app), (std::vector<std::string>{"An active subscription is required to connect"}));
  EXPECT_EQ(app->screen.kind, SK::Payment);
  EXPECT_TRUE(app->connect_when_paid);
  EXPECT_TRUE(app->conn.disconnected());
  EXPECT_EQ(w.sent_kinds(), (std::vector<std::string>{"RefreshAccount", "LoadPlans"}));

  tw_api::UserStatus paid;
  paid.is_premium = true;
  w.post(ev::Status{paid});
  app->pump_backend_events();
  // The flag is used up by the first paid status, so a later status does not start another
  // connection.
  EXPECT_FALSE(app->connect_when_paid);
  EXPECT_EQ(app->screen.kind, SK::Home);
  EXPECT_EQ(app->conn.kind, ShownConn::Kind::Connecting);
  auto sent = w.sent();
  ASSERT_EQ(sent.size(), 1u);
  auto* connect = std::get_if<cmd::Connect>(&sent[0]);
  ASSERT_TRUE(connect);
  // The list holds the country to try first, followed by the other one known, NL, as a fallback.
  EXPECT_EQ(connect->countries, (std::vector<std::string>{"DE", "NL"}));

  // Paid again while the connection is up: nothing is queued.
  app->connect_when_paid = true;
  // Events apply in posting order. Conn has to come before Status here, so that the connection
  // already counts as up when the paid status is handled.
  w.post(ev::Conn{backend::conn_state::Connected{"DE", "s"}});
  w.post(ev::Status{paid});
  app->pump_backend_events();
  EXPECT_TRUE(w.sent_kinds().empty());

  // Before any profile or status is known, connect goes without the check.
  FakeWorld w2;
  auto fresh = signed_in_app(w2);
  fresh->status.reset();
  fresh->toggle_connection();
  EXPECT_EQ(w2.sent_kinds(), (std::vector<std::string>{"Connect"}));
  // A second click during the attempt cancels it. The shown state changes at once, without waiting
  // for a Conn event.
  fresh->toggle_connection();
  EXPECT_TRUE(fresh->conn.disconnected());
  EXPECT_EQ(w2.sent_kinds(), (std::vector<std::string>{"Disconnect"}));

  // No country at all.
  fresh->countries.clear();
  fresh->config.selected_country.reset();
  // The status is still unknown, so the click gets past the subscription check and stops at the
  // missing country.
  fresh->toggle_connection();
  EXPECT_EQ(toast_texts(*fresh), (std::vector<std::string>{"Please select a location first"}));
}

// Walks checkout_pending and payment_watch through success, timeout and failure. checkout_pending
// is the guard against a double order: while it is set, neither checkout nor start_trial queues
// anything.
TEST(Scenario, CheckoutWatchDoneOrTimeoutAndTheGuard) {
  FakeWorld w;
  auto app = signed_in_app(w, false);
  app->navigate(Screen::of(SK::Payment));
  (void)w.sent();
  // The guard is set inside this call, before the backend answers, because a second click can come
  // before the first event does.
  app->checkout("month", "card");
  app->checkout("month", "card");  // a second click while pending sends nothing
  app->start_trial();
  auto sent = w.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], backend::BackendCommand(cmd::Checkout{"month", "card", "US"}));
  EXPECT_EQ(app->checkout_pending, "card");

  w.post(ev::CheckoutPending{"card"});
  // An empty CheckoutPending is the backend's word that the order step is over. It frees the
  // guard, while payment_watch goes on showing that the payment is awaited.
  w.post(ev::CheckoutPending{std::nullopt});
  w.post(ev::PaymentWatch{"https://pay.example/1"});
  app->pump_backend_events();
  EXPECT_FALSE(app->checkout_pending);
  EXPECT_EQ(app->payment_watch, "https://pay.example/1");

  w.post(ev::PaymentWatch{std::nullopt});
  // PaymentDone leads back to Home but raises no toast; the text comes from the notice posted
  // after it, hence a single toast below.
  w.post(ev::PaymentDone{});
  w.post(ev::Toast{backend::notice::PaymentSuccess{}});
  app->pump_backend_events();
  EXPECT_EQ(app->screen.kind, SK::Home);
  EXPECT_FALSE(app->payment_watch);
  EXPECT_EQ(toast_texts(*app), (std::vector<std::string>{"Payment successful! Premium is active."}));

  // The web method opens the payment page, which never answers with CheckoutPending.
  app->checkout("month", "web");
  // A guard set here would have no answer to clear it, and would hold back the card checkouts
  // further down.
  EXPECT_FALSE(app->checkout_pending);
  EXPECT_EQ(w.sent_kinds(), (std::vector<std::string>{"OpenPaymentPage"}));
  w.post(ev::PaymentWatch{"https://site.example/payment/"});
  // On a timeout the watch ends without PaymentDone, so the notice is what tells the user about
  // it.
  w.post(ev::PaymentWatch{std::nullopt});
  w.post(ev::Toast{backend::notice::PaymentTimeout{}});
  app->pump_backend_events();
  EXPECT_FALSE(app->payment_watch);
  // The success toast from before is still in the list, so the new one is looked up at the back.
  EXPECT_EQ(app->toasts.back().text, "Payment not confirmed yet. If you paid, Premium will turn on shortly.");

  // A failed checkout clears the guard too, so the user can try again.
  app->checkout("month", "card");
  // The app is on Home by now, and the failure switches it to Payment. That switch queues the
  // LoadPlans found between the two Checkout commands below.
  w.post(ev::CheckoutFailed{"declined", false});
  app->pump_backend_events();
  EXPECT_FALSE(app->checkout_pending);
  app->checkout("month", "card");
  EXPECT_EQ(w.sent_kinds(), (std::vector<std::string>{"Checkout", "LoadPlans", "Checkout"}));
}

// start_trial needs the plan list to know what to order, so the test runs it before and after the
// plans are there.
TEST(Scenario, TrialStartsFromLoadedPlans) {
  FakeWorld w;
  auto app = signed_in_app(w, false);
  app->start_trial();
  EXPECT_EQ(app->screen.kind, SK::Payment);  // plans not loaded
  tw_api::Plan plain, trial;
  plain.slug = "month";
  trial.slug = "week";
  // The trial is recognised by a payment method with the id "trial", in whichever place it stands.
  // "month" has no methods and is passed over; "week" has it second, which gives Checkout{"week",
  // "trial", "US"}.
  trial.payment_methods.resize(2);
  trial.payment_methods[0].id = "card";
  trial.payment_methods[1].id = "trial";
  app->plans.state = std::vector<tw_api::Plan>{plain, trial};
  (void)w.sent();
  app->start_trial();
  auto sent = w.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], backend::BackendCommand(cmd::Checkout{"week", "trial", "US"}));
  // The order just sent is still pending, so a repeated start is dropped.
  app->start_trial();
  EXPECT_TRUE(w.sent().empty());
}

// Fills the app with drafts, loaded lists and a live connection, then expires the session and
// checks that nothing of the account stays behind.
TEST(Scenario, SessionExpiryAndSignOutClearTheAccount) {
  FakeWorld w;
  auto app = signed_in_app(w);
  // The Disconnect expected below depends on this: a session that expires while disconnected
  // queues SetToken alone.
  w.post(ev::Conn{backend::conn_state::Connected{"DE", "s"}});
  app->pump_backend_events();
  app->reply_text = "draft reply";
  app->ticket_subject = "subject";
  app->ticket_message = "message";
  app->redeem_code = "CODE";
  app->ticket_detail.state = tw_api::TicketDetailResponse{};
  app->tickets.state = std::vector<tw_api::SupportTicket>{};
  app->connect_when_paid = true;
  app->screen = Screen::of(SK::Devices);
  (void)w.sent();
  // Becoming connected has already saved the recent countries, and that save must not count as the
  // one made by the sign-out.
  w.saves.clear();
  w.post(ev::SessionExpired{});
  app->pump_backend_events();
  // The connection is ended before the token changes.
  EXPECT_EQ(w.sent_kinds(), (std::vector<std::string>{"Disconnect", "SetToken"}));
  EXPECT_EQ(toast_texts(*app), (std::vector<std::string>{"Your session expired — please sign in again"}));
  EXPECT_TRUE(app->conn.disconnected());
  EXPECT_FALSE(app->config.token);
  EXPECT_FALSE(app->config.email);
  EXPECT_TRUE(app->reply_text.empty() && app->ticket_subject.empty() && app->ticket_message.empty() &&
              app->redeem_code.empty());
  // Back to not_loaded rather than an empty list, so that the next account does not see this one's
  // tickets as already fetched.
  EXPECT_TRUE(app->ticket_detail.not_loaded());
  EXPECT_TRUE(app->tickets.not_loaded());
  EXPECT_FALSE(app->connect_when_paid);
  EXPECT_EQ(app->screen.kind, SK::Home);
  // The whole sign-out is written in one save, with token and e-mail gone, so the next start does
  // not resume the expired session.
  ASSERT_EQ(w.saves.size(), 1u);
  EXPECT_FALSE(w.saves[0].token);
  EXPECT_FALSE(w.saves[0].email);
}

// Runs the redeem and support flows from the answers of the backend; the busy flags are set by
// hand in place of the submitting step.
TEST(Scenario, RedeemAndTickets) {
  FakeWorld w;
  auto app = signed_in_app(w);
  app->navigate(Screen::of(SK::Redeem));
  app->redeem_code = "GIFT";
  app->redeem_busy = true;
  // A text in Redeemed is the reason for a failure and nullopt means success. A failure keeps the
  // user on the screen with the reason shown.
  w.post(ev::Redeemed{"unknown code"});
  app->pump_backend_events();
  EXPECT_EQ(app->redeem_error, "unknown code");
  EXPECT_EQ(app->screen.kind, SK::Redeem);
  app->redeem_busy = true;
  w.post(ev::Redeemed{std::nullopt});
  w.post(ev::Toast{backend::notice::RedeemSuccess{}});
  app->pump_backend_events();
  EXPECT_EQ(app->screen.kind, SK::Home);
  // Redeemed and the RedeemSuccess notice raise one toast each, both with the same text. Equal
  // toasts are not merged.
  EXPECT_EQ(app->toasts.size(), 2u);

  app->navigate(Screen::of(SK::Support));
  tw_api::SupportTicket t;
  t.slug = "abc";
  w.post(ev::Tickets{std::vector<tw_api::SupportTicket>{t}});
  app->pump_backend_events();
  app->ticket_sending = true;
  // Success opens the new ticket at once, which queues LoadTicket, and then LoadTickets so that
  // the list includes it.
  w.post(ev::TicketCreated{t});
  app->pump_backend_events();
  EXPECT_EQ(app->screen, Screen::ticket("abc"));
  EXPECT_TRUE(app->ticket_detail.loading());
  tw_api::TicketDetailResponse d;
  d.ticket = t;
  d.messages.resize(1);
  w.post(ev::Ticket{d});
  app->pump_backend_events();
  app->reply_text = "thanks";
  app->reply_sending = true;
  d.messages.resize(2);
  // The answer carries the whole conversation and replaces the held one, so the count goes from 1
  // to 2 with nothing appended locally.
  w.post(ev::ReplySent{d});
  app->pump_backend_events();
  EXPECT_EQ(app->ticket_detail.value()->messages.size(), 2u);
  EXPECT_TRUE(app->reply_text.empty());
  auto kinds = w.sent_kinds();
  // In order: opening Support, the two loads after the creation, and the list again after the
  // reply. Redeem added none.
  EXPECT_EQ(kinds, (std::vector<std::string>{"LoadTickets", "LoadTicket", "LoadTickets", "LoadTickets"}));
}

// Choosing the country already in use differs from choosing another one: the first just returns to
// Home, the second reconnects.
TEST(Mended, AnotherCountryWhileConnectedDisconnectsFirst) {
  FakeWorld w;
  auto app = signed_in_app(w);
  app->config.selected_country = "DE";
  w.post(ev::Conn{backend::conn_state::Connected{"DE", "s"}});
  app->pump_backend_events();
  app->screen = Screen::of(SK::Servers);
  app->select_country("DE");
  EXPECT_TRUE(w.sent_kinds().empty());
  EXPECT_EQ(app->screen.kind, SK::Home);
  app->select_country("NL");
  auto sent = w.sent();
  ASSERT_EQ(sent.size(), 2u);
  // The order of the two commands matters: the old connection has to be given up before the new
  // one is asked for.
  EXPECT_EQ(sent[0], backend::BackendCommand(cmd::Disconnect{}));
  auto* connect = std::get_if<cmd::Connect>(&sent[1]);
  ASSERT_TRUE(connect);
  // The chosen country moves to the front of the list; the others may follow as fallbacks.
  EXPECT_EQ(connect->countries.front(), "NL");
  EXPECT_EQ(app->conn.kind, ShownConn::Kind::Connecting);
  EXPECT_EQ(w.saves.back().selected_country, "NL");
}

// A new home country needs a list that arrives later, so routing is applied twice: at once with
// the list at hand, and again when the right one comes.
TEST(Mended, HomeCountryChangeWhileConnectedAppliesAgainWithItsList) {
  FakeWorld w;
  auto app = signed_in_app(w);
  w.post(ev::Conn{backend::conn_state::Connected{"DE", "s"}});
  w.post(ev::RoutingList{"us", {}});
  app->pump_backend_events();
  (void)w.sent();
  app->config.home_country = "ru";
  // The argument tells that the home country changed. This is what adds RefreshRoutingList and the
  // second apply.
  app->apply_settings(true);
  auto sent = w.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], backend::BackendCommand(cmd::RefreshRoutingList{"RU", false}));
  auto* now = std::get_if<cmd::ApplyRouting>(&sent[1]);
  ASSERT_TRUE(now);
  // The rules for ru are not here yet, so the immediate apply still works with the us list, and
  // other changed settings need not wait for the download.
  EXPECT_EQ(now->routing.direct_suffixes, (std::vector<std::string>{"list:us"}));

  tw_api::RoutingRule rule;
  rule.value = "ru";
  w.post(ev::RoutingList{"ru", {rule}});
  app->pump_backend_events();
  sent = w.sent();
  ASSERT_EQ(sent.size(), 1u);
  auto* again = std::get_if<cmd::ApplyRouting>(&sent[0]);
  ASSERT_TRUE(again);
  // The first entry names the list in use and the second is the value of its one rule.
  EXPECT_EQ(again->routing.direct_suffixes, (std::vector<std::string>{"list:ru", "ru"}));
  // Later lists are not applied by themselves.
  w.post(ev::RoutingList{"ru", {rule}});
  app->pump_backend_events();
  EXPECT_TRUE(w.sent().empty());

  // Disconnected: saved, the list refreshed, nothing applied.
  w.post(ev::Conn{backend::conn_state::Disconnected{}});
  app->pump_backend_events();
  app->config.home_country = "kz";
  app->apply_settings(true);
  EXPECT_EQ(w.sent_kinds(), (std::vector<std::string>{"RefreshRoutingList"}));
  // With no connection there is nothing to apply routing to, so the arriving list is stored and
  // the queue stays empty.
  w.post(ev::RoutingList{"kz", {}});
  app->pump_backend_events();
  EXPECT_TRUE(w.sent().empty());
  // Other settings while connected: only the immediate apply.
  w.post(ev::Conn{backend::conn_state::Connected{"DE", "s"}});
  app->pump_backend_events();
  app->apply_settings(false);
  EXPECT_EQ(w.sent_kinds(), (std::vector<std::string>{"ApplyRouting"}));
}

// Both ends of the queues matter here: the app closes its command side to tell the backend to
// stop, then waits for the event side to close as the sign that it has stopped.
TEST(Mended, QuitWaitsForTheBackendsShutDownAtMostThreeSeconds) {
  // The backend ends promptly: the quit returns as soon as its event side closes.
  {
    FakeWorld w;
    auto app = signed_in_app(w);
    w.post(ev::Conn{backend::conn_state::Connected{"DE", "s"}});
    app->pump_backend_events();
    // The thread plays the backend, so it takes over both ends. Resetting the fake's members
    // leaves no second holder that could keep a queue open.
    auto commands = std::move(*w.commands);
    w.commands.reset();
    auto events = std::move(*w.events);
    w.events.reset();
    std::vector<std::string> seen;
    std::thread backend_thread([&] {
      // Reads until the queue closes, then ends (its event side goes with it).
      while (true) {
        auto c = commands.try_recv();
        if (c) {
          seen.emplace_back(backend::kind_name(*c));
          continue;
        }
        // An error other than closed means that nothing is waiting yet, so the loop sleeps a
        // millisecond and tries again. Commands queued before the close are still read.
        if (c.error().kind() == tw::async::make_error_code(tw::async::Errc::closed)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      seen.push_back("closed");
      // The local is destroyed when the thread function returns, which closes the event side. Left
      // in the captured variable, it would stay open to the end of the block, and the quit would
      // wait out its full bound.
      auto gone = std::move(events);
    });
    const auto t0 = AppClock::now();
    app->tray_quit();
    backend_thread.join();
    // Below the 3 s bound by a clear margin, so it was the closing that ended the wait.
    EXPECT_LT(AppClock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(app->quitting);
    // The connection is up, so Disconnect has to be queued before the command side closes.
    EXPECT_EQ(seen, (std::vector<std::string>{"Disconnect", "closed"}));
    EXPECT_EQ(w.exits, (std::vector<int>{0}));
    EXPECT_FALSE(app->backend);
  }
  // A backend that never ends: the wait stops at the bound (3 s unless shortened), then exit 0.
  {
    EXPECT_EQ(AppServices{}.shutdown_wait, std::chrono::seconds(3));
    FakeWorld w;
    auto app = signed_in_app(w);
    // Keeps the test short. The fake still holds the event side open, so the bound alone can end
    // this wait.
    app->services().shutdown_wait = std::chrono::milliseconds(300);
    const auto t0 = AppClock::now();
    app->tray_quit();
    const auto waited = AppClock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_EQ(w.exits, (std::vector<int>{0}));
    EXPECT_EQ(w.slept, AppClock::duration{});  // no fixed sleep
  }
  // The window's exit hook runs the same shut-down; disconnected, no Disconnect is queued.
  {
    FakeWorld w;
    auto app = signed_in_app(w);
    auto commands = std::move(*w.commands);
    w.events.reset();  // the backend is already gone
    app->on_exit();
    std::vector<std::string> kinds;
    while (auto c = commands.try_recv()) kinds.emplace_back(backend::kind_name(*c));
    EXPECT_TRUE(kinds.empty());
    EXPECT_EQ(w.slept, AppClock::duration{});
    EXPECT_TRUE(w.exits.empty());  // the toolkit's runner ends the process itself
  }
}

// Plays one session from the tray icon. Clicks are collected and take effect in the next logic
// call, so each click is followed by one, and by a second where the changed menu is checked.
TEST(Scenario, TrayActions) {
  FakeWorld w;
  auto app = signed_in_app(w);
  app->logic();  // creates the tray
  ASSERT_EQ(w.tray.record().creates, 1);
  EXPECT_EQ(w.tray.record().shown.menu[0].label, "Connect");

  w.tray.click_menu("toggle");
  app->logic();
  EXPECT_EQ(w.sent_kinds(), (std::vector<std::string>{"Connect"}));
  app->logic();  // the tray follows the application one frame later
  EXPECT_EQ(w.tray.record().shown.menu[0].label, "Disconnect");
  EXPECT_EQ(w.tray.record().shown.tooltip, "Tarnwell — connecting…");

  w.post(ev::Conn{backend::conn_state::Connected{"DE", "s"}});
  app->logic();
  // A backend event reaches the tray in the same logic call, since it is applied before the tray
  // is brought up to date.
  EXPECT_EQ(w.tray.record().shown.tooltip, "Tarnwell — connected: Germany");
  // One update for connecting and one for connected; a changed menu label alone does not account
  // for more.
  EXPECT_EQ(w.tray.record().icon_updates, 2);
  EXPECT_EQ(w.tray.record().shown.icon, *tray::status_icon(tray::TrayStatus::On));

  // The current server while connected: disconnect and connect again.
  w.tray.click_menu("srv:DE");
  app->logic();
  auto sent = w.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], backend::BackendCommand(cmd::Disconnect{}));
  EXPECT_EQ(std::get<cmd::Connect>(sent[1]).countries.front(), "DE");

  // Another server while disconnected: connects to it.
  app->conn = ShownConn{};
  w.tray.click_menu("srv:NL");
  app->logic();
  sent = w.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<cmd::Connect>(sent[0]).countries.front(), "NL");
  EXPECT_EQ(app->config.selected_country, "NL");

  const int shown = w.windows_shown;
  w.tray.click_menu("devices");
  // Releasing the left button on the icon shows the window, as the menu entry does, which makes
  // two more in the count below.
  w.tray.icon_event({platform::TrayIconEvent::Kind::Click, platform::TrayButton::Left,
                     platform::TrayButtonState::Up});
  app->logic();
  EXPECT_EQ(app->screen.kind, SK::Devices);
  EXPECT_EQ(w.windows_shown, shown + 2);

  // Signed out: Navigate only shows the window; the menu holds open and quit.
  app->sign_out();
  (void)w.sent();
  w.tray.click_menu("account");
  // The first call handles the click and the second lets the menu settle in its signed-out form.
  app->logic();
  app->logic();
  EXPECT_EQ(app->screen.kind, SK::Home);
  EXPECT_EQ(w.windows_shown, shown + 3);
  EXPECT_EQ(w.tray.record().shown.menu.size(), 2u);
  EXPECT_TRUE(w.sent().empty());

  w.tray.click_menu("quit");
  app->logic();
  EXPECT_TRUE(app->quitting);
  EXPECT_EQ(w.exits, (std::vector<int>{0}));
}

// Hiding the window on close is allowed only if a tray icon exists to bring it back.
TEST(Scenario, NoTrayMeansCloseQuits) {
  FakeWorld w;
  w.tray.fail_creation("no tray");
  auto app = signed_in_app(w);
  app->logic();
  // Tells a failed attempt from one not made yet, since tray is empty in both cases.
  EXPECT_TRUE(app->tray_attempted_);
  EXPECT_FALSE(app->tray);
  EXPECT_FALSE(app->close_hides_window());

  FakeWorld with_tray;
  auto other = signed_in_app(with_tray);
  other->logic();
  EXPECT_TRUE(other->close_hides_window());
  // During a quit the close has to go through, or it would merely hide the window.
  other->quitting = true;
  EXPECT_FALSE(other->close_hides_window());
}

}  // namespace
}  // namespace tarnwell::gui::testing
