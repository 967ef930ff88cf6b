// The dispatcher's table: each command's effect on the fakes and the events that follow.

#include "support.h"

namespace backend_testing {
namespace {

using namespace tb::event;

class Dispatch : public BackendFixture {};

// The second Connect arrives while the first flow is still running, so the dispatcher has to end
// that flow and stop the tunnel again before it starts connect#2.
TEST_F(Dispatch, ConnectWhileConnectingAbortsAndStopsBeforeTheNewStart) {
  start_and_settle();
  send(tb::command::Connect{{"DE"}, {}});
  ASSERT_TRUE(journal_.wait_for("task connect#1 DE"));
  const int first_stop = journal_.index_of("vpn stop");
  // index_of gives -1 for a line that is missing, and -1 would pass the order check that follows.
  // The stop must therefore be shown to exist first.
  ASSERT_GE(first_stop, 0) << "a connect while idle stops the tunnel first";
  ASSERT_LT(first_stop, journal_.index_of("task connect#1 DE"));
  send(tb::command::Connect{{"NL", "DE"}, {}});
  ASSERT_TRUE(journal_.wait_for("task connect#2 NL,DE"));
  EXPECT_TRUE(journal_.wait_for("task connect#1 ended")) << "the first flow was not aborted";
  const auto lines = journal_.lines();
  const int second = journal_.index_of("task connect#2 NL,DE");
  // Two stops are due before the second start: one from the connect made while idle, one from
  // aborting connect#1. Counting ends at the second start, so a stop sent after it cannot make up
  // for a missing one.
  int stops_before_second = 0;
  for (int i = 0; i < second; ++i) stops_before_second += lines[i] == "vpn stop";
  EXPECT_EQ(stops_before_second, 2);
}

TEST_F(Dispatch, ConnectWhileConnectedSendsNoStop) {
  connect_script_->store(ConnectScript::Succeed);
  start_and_settle();
  send(tb::command::Connect{{"DE"}, {}});
  ASSERT_TRUE(probe_->next_of<Conn>());
  // The first connect was made while idle and sent a stop of its own, so the test takes the count
  // here as its baseline instead of expecting zero.
  const std::size_t stops = journal_.count("vpn stop");
  send(tb::command::Connect{{"NL"}, {}});
  // A stop would come before the new start, so once this line is in the journal the count can be
  // compared without a further wait.
  ASSERT_TRUE(journal_.wait_for("task connect#2 NL"));
  EXPECT_EQ(journal_.count("vpn stop"), stops);
}

TEST_F(Dispatch, DisconnectWhileIdleStillStopsSavesAndReports) {
  start_and_settle();
  send(tb::command::Disconnect{});
  // The events are gathered over a time window rather than one by one, so an extra event after
  // Usage would also fail the comparison of kinds.
  auto events = probe_->collect(300ms);
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"Conn", "Usage"}));
  EXPECT_EQ(events[0], tb::BackendEvent(Conn{tb::conn_state::Disconnected{}}));
  EXPECT_EQ(journal_.count("vpn stop"), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "usage.json"));
}

TEST_F(Dispatch, ApplyRoutingOnlyWhileConnected) {
  start_and_settle();
  tw_protocol::RoutingSpec routing;
  routing.adblock = true;
  send(tb::command::ApplyRouting{routing});
  // Something that must not happen cannot be awaited. The window gives the dispatcher time to
  // handle the command before the journal is searched for the task.
  EXPECT_TRUE(probe_->collect(200ms).empty());
  EXPECT_EQ(journal_.index_of("task apply_routing adblock=1"), -1);

  connect_script_->store(ConnectScript::Succeed);
  send(tb::command::Connect{{"DE"}, {}});
  ASSERT_TRUE(probe_->next_of<Conn>());
  // This is the same command with the same routing as before; the connection is what makes it
  // reach the task now.
  send(tb::command::ApplyRouting{routing});
  EXPECT_TRUE(journal_.wait_for("task apply_routing adblock=1"));
}

// Even with nothing to cancel, one event is due, and its empty PaymentWatch says that no watch is
// running.
TEST_F(Dispatch, CancelPaymentWithoutAWatchPostsPaymentWatchNone) {
  start_and_settle();
  send(tb::command::CancelPayment{});
  auto events = probe_->collect(200ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], tb::BackendEvent(PaymentWatch{std::nullopt}));
}

TEST_F(Dispatch, OpenPaymentPageOpensTheSiteAndStartsTheWatch) {
  start_and_settle();
  send(tb::command::OpenPaymentPage{});
  // The watch is the later of the two steps, so the test waits for its line and then compares
  // positions in the journal.
  ASSERT_TRUE(journal_.wait_for("task start_payment_watch https://site.test/payment/"));
  EXPECT_LT(journal_.index_of("open https://site.test/payment/"),
            journal_.index_of("task start_payment_watch https://site.test/payment/"));
}

// One elevated run, with the result the fake control gives and what the user and the log should
// then see. In error, nullopt means success, while an empty string is still a failure: the
// declined case, which has no text to show.
struct ServiceCase {
  const char* name;
  bool install;
  tb::ElevatedRunResult outcome;
  std::optional<std::string> error;  // in the second ServiceStatus
  const char* run;                   // what the elevated run was given
};

// The cases share one control, so the installed state carries over from one to the next. Declined
// and failed leave it as it was, and the last case flips it.
TEST_F(Dispatch, ServiceTaskReportsBusyThenTheOutcome) {
  tw::Error failed("exited with status 3");
  // The context goes in front of the error's own text, which gives "install the service: exited
  // with status 3" in the failed case.
  failed.context("install the service");
  const ServiceCase cases[] = {
      {"declined", true, std::unexpected(tb::ElevatedRunError{true, tw::Error("")}), "", "elevated --install-service"},
      {"failed", false, std::unexpected(tb::ElevatedRunError{false, failed}),
       "install the service: exited with status 3", "elevated --uninstall-service"},
      {"installed", true, tb::ElevatedRunResult{}, std::nullopt, "elevated --install-service"},
  };
  start_and_settle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Warnings of the previous case are dropped here; otherwise the failed case's line would break
    // the check that a successful run logs none.
    log_->take();
    control_->script(c.outcome);
    // Read before the command is sent, because a successful run changes it and both events are
    // compared with the old value.
    const bool before = control_->installed_;
    send(tb::command::SetServiceInstalled{c.install});
    auto busy = probe_->next_of<ServiceStatus>();
    ASSERT_TRUE(busy);
    // The busy event still carries the old installed state and no error, since the outcome is not
    // known yet.
    EXPECT_EQ(*busy, (ServiceStatus{before, true, std::nullopt}));
    auto done = probe_->next_of<ServiceStatus>();
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->busy);
    EXPECT_EQ(done->error, c.error);
    // This tests whether an error is present, not its text, so the declined case with its empty
    // string also expects the old state.
    EXPECT_EQ(done->installed, c.error ? before : !before);
    // The installer also names the installing user, so the service admits only that user.
    const auto lines = journal_.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l == c.run || l.starts_with(std::string(c.run) + " --owner-uid ");
    })) << ::testing::PrintToString(lines);
    const std::string verb = c.install ? "--install-service" : "--uninstall-service";
    if (c.error) {
      // For the declined case the expected text ends right after the colon and the space, as its
      // error is empty.
      EXPECT_TRUE(log_->has("WARN service " + verb + ": " + *c.error)) << ::testing::PrintToString(log_->lines());
    } else {
      EXPECT_TRUE(lines_with("WARN service").empty());
    }
  }
}

// Letters outside ASCII keep their case: in "De-ÄB" the D and the B are lowered and the Ä stays,
// giving "de-Äb".
TEST_F(Dispatch, RoutingListNamesAreLowerCasedInAscii) {
  start_and_settle();
  send(tb::command::RefreshRoutingList{"RU", true});
  send(tb::command::RefreshRoutingList{"De-ÄB", false});
  EXPECT_TRUE(journal_.wait_for("task refresh_routing_list ru force=1"));
  EXPECT_TRUE(journal_.wait_for("task refresh_routing_list de-Äb force=0"));
}

TEST_F(Dispatch, BrowserSignInGetsAFreshFlagAndPendingFirst) {
  start_and_settle();
  // The cancel comes before the sign-in on purpose. If its flag were carried over, the new task
  // would start with cancelled=1.
  send(tb::command::CancelSignIn{});
  send(tb::command::BrowserSignIn{{"Done", "Body", "Cancelled", "Failed"}});
  // next() takes the very next event, so the cancel before it must not have posted one of its own.
  EXPECT_EQ(probe_->next(), tb::BackendEvent(SignInPending{true}));
  EXPECT_TRUE(journal_.wait_for("task browser_sign_in Done cancelled=0"));
}

TEST_F(Dispatch, EachTaskCommandReachesItsTaskWithItsPayload) {
  start_and_settle();
  const std::vector<std::pair<tb::BackendCommand, std::string>> table = {
      {tb::command::Ping{true}, "task ping forced=1"},
      {tb::command::LoadPlans{"DE"}, "task load_plans DE"},
      {tb::command::Checkout{"pro", "card", "DE"}, "task checkout pro card DE"},
      {tb::command::Redeem{"CODE1"}, "task redeem CODE1"},
      {tb::command::LoadTickets{}, "task load_tickets"},
      {tb::command::LoadTicket{"t-1"}, "task load_ticket t-1"},
      {tb::command::CreateTicket{"Subj", "billing", "Hello"}, "task create_ticket Subj billing Hello"},
      {tb::command::ReplyTicket{"t-1", "More"}, "task reply_ticket t-1 More"},
      {tb::command::LoadReferrals{}, "task load_referrals"},
      {tb::command::LoadDevices{}, "task load_devices"},
      {tb::command::RemoveDevice{42}, "task remove_device 42"},
      {tb::command::RequestPairCode{}, "task request_pair_code"},
      {tb::command::RequestHappLink{}, "task request_happ_link"},
  };
  // The whole table is sent before any line is awaited, so the tasks may start in any order and
  // the test still holds.
  for (const auto& [command, line] : table) send(command);
  for (const auto& [command, line] : table) EXPECT_TRUE(journal_.wait_for(line)) << line;
}

TEST_F(Dispatch, SettingTheLanguageReachesTheNextRequest) {
  service_->answer("GET", "/v1/user/profile", Answer::json(R"({"ok":true,"data":{"id":1}})"));
  start_and_settle("tok");
  send(tb::command::SetLanguage{"ru"});
  send(tb::command::RefreshAccount{});
  // The Profile event follows the service's answer, so by now the request has been recorded and
  // its header can be read.
  ASSERT_TRUE(probe_->next_of<Profile>());
  auto requests = service_->requests();
  ASSERT_FALSE(requests.empty());
  // This looks at the first request recorded, so a request sent before the language was set would
  // be the one examined.
  const std::string* lang = requests.front().header("Accept-Language");
  ASSERT_NE(lang, nullptr);
  EXPECT_NE(lang->find("ru"), std::string::npos);
}

TEST_F(Dispatch, SignOutForgetsTheProfileAndEveryConnectList) {
  write_file(dir_ / "profile.json", R"({"id":1})");
  write_file(dir_ / "connect-DE.json", "{}");
  write_file(dir_ / "connect-NL.json", "{}");
  write_file(dir_ / "countries.json", "{}");
  start_and_settle("tok");
  send(tb::command::SetToken{std::string("tok-2")});
  send(tb::command::LoadCountries{});
  // Commands are handled in order, so this task's line shows that the SetToken before it is done.
  // LoadTickets serves the same purpose after the sign-out.
  ASSERT_TRUE(journal_.wait_for("task load_countries"));
  // Replacing one token with another keeps the profile; the empty token below is what removes it.
  EXPECT_TRUE(fs::exists(dir_ / "profile.json"));
  send(tb::command::SetToken{std::nullopt});
  send(tb::command::LoadTickets{});
  ASSERT_TRUE(journal_.wait_for("task load_tickets"));
  EXPECT_FALSE(fs::exists(dir_ / "profile.json"));
  EXPECT_FALSE(fs::exists(dir_ / "connect-DE.json"));
  EXPECT_FALSE(fs::exists(dir_ / "connect-NL.json"));
  // The country list does not belong to the account, so it outlives the sign-out.
  EXPECT_TRUE(fs::exists(dir_ / "countries.json"));
}

}  // namespace
}  // namespace backend_testing
