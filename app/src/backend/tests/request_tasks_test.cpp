// The one-call tasks against the HTTPS fake: each command's event on success and on
// failure, the removal's order of events, the ticket body, the update check and the
// country list's fallback to its file.

#include "task_support.h"

#include <functional>

#include "backend/device_name.h"
#include "backend/request_tasks.h"
#include "tw/json/json.h"

namespace backend_testing {
namespace {

using namespace tb::event;
using tb::BackendEvent;

// Tests here script an answer on service_, send a command to the backend and compare the events
// that probe_ collects. The answer must be in place before the command goes out, because the
// backend thread runs on its own. Exact event lists also check order and the absence of extra
// events, while the requests recorded by the fake show what was sent.
class RequestTasks : public RealTasksFixture {};

struct Call {
  const char* name;
  tb::BackendCommand command;
  const char* method;
  // Given without the /api prefix that appears in the recorded requests: /v1/user/devices here is
  // /api/v1/user/devices there.
  const char* path;
  std::string data;  // the success answer's data
  // Checks the one success event.
  std::function<void(const BackendEvent&)> check;
  // The failure event for the text "nope"; none for the answer-only tasks.
  std::optional<BackendEvent> on_failure;
};

std::vector<Call> calls() {
  // Wraps a concrete event first in the variant and then in the optional that on_failure holds.
  auto fail = [](auto event) { return std::optional<BackendEvent>(BackendEvent(std::move(event))); };
  // A single unexpected value serves all the failure rows, as it converts to each event's own
  // expected type whatever its success type is.
  const auto nope = std::unexpected(std::string("nope"));
  return {
      {"LoadCountries", tb::command::LoadCountries{}, "GET", "/v1/countries", R"({"countries":[{"country":"DE"}]})",
       [](const BackendEvent& e) { EXPECT_EQ(std::get<Countries>(e).list.countries.at(0).country, "DE"); }, std::nullopt},
      {"LoadTickets", tb::command::LoadTickets{}, "GET", "/v1/support/tickets", R"({"tickets":[{"slug":"t1"}]})",
       [](const BackendEvent& e) { EXPECT_EQ(std::get<Tickets>(e).tickets.value().at(0).slug, "t1"); },
       fail(Tickets{nope})},
      {"LoadTicket", tb::command::LoadTicket{"t1"}, "GET", "/v1/support/ticket", R"({"ticket":{"slug":"t1"}})",
       [](const BackendEvent& e) { EXPECT_EQ(std::get<Ticket>(e).ticket.value().ticket.slug, "t1"); },
       fail(Ticket{nope})},
      {"CreateTicket", tb::command::CreateTicket{"s", "billing", "m"}, "POST", "/v1/support/tickets",
       R"({"ticket":{"slug":"t2"}})",
       [](const BackendEvent& e) { EXPECT_EQ(std::get<TicketCreated>(e).ticket.value().slug, "t2"); },
       fail(TicketCreated{nope})},
      {"ReplyTicket", tb::command::ReplyTicket{"t1", "thanks"}, "POST", "/v1/support/ticket/reply",
       R"({"ticket":{"slug":"t1"},"messages":[{"text":"thanks"}]})",
       [](const BackendEvent& e) { EXPECT_EQ(std::get<ReplySent>(e).ticket.value().messages.at(0).text, "thanks"); },
       fail(ReplySent{nope})},
      {"LoadReferrals", tb::command::LoadReferrals{}, "GET", "/v1/referrals", R"({"code":"R1","invited":3})",
       [](const BackendEvent& e) { EXPECT_EQ(std::get<Referrals>(e).info.invited, 3); }, std::nullopt},
      {"LoadDevices", tb::command::LoadDevices{}, "GET", "/v1/user/devices", R"({"limit":3,"devices":[{"id":9}]})",
       [](const BackendEvent& e) { EXPECT_EQ(std::get<Devices>(e).devices.value().devices.at(0).id, 9); },
       fail(Devices{nope})},
      {"RequestPairCode", tb::command::RequestPairCode{}, "POST", "/v1/user/devices/pair-code",
       R"({"code":"123456","ttl_minutes":5})",
       [](const BackendEvent& e) { EXPECT_EQ(std::get<PairCode>(e).code.value().code, "123456"); },
       fail(PairCode{nope})},
      {"RequestHappLink", tb::command::RequestHappLink{}, "POST", "/v1/user/devices/happ-link",
       R"({"url":"happ://add/x"})",
       [](const BackendEvent& e) { EXPECT_EQ(std::get<HappLink>(e).link.value(), "happ://add/x"); },
       fail(HappLink{nope})},
      {"CheckUpdate", tb::command::CheckUpdate{}, "GET", "/v1/app/update", R"({"update_available":true,"version_name":"0.5.0"})",
       [](const BackendEvent& e) { EXPECT_EQ(std::get<Update>(e).update.version_name, "0.5.0"); }, std::nullopt},
  };
}

TEST_F(RequestTasks, EachCommandPostsItsOutcome) {
  // One backend serves all the rows, so a late event from one command would show up in the next
  // row's list.
  start_real();
  for (auto& c : calls()) {
    SCOPED_TRACE(c.name);
    service_->answer(c.method, c.path, Answer::json(ok(c.data)));
    send(c.command);
    // Collects for the whole 400 ms instead of stopping at the first event, so a duplicate is
    // caught by the size check. That check must stay an ASSERT, because events[0] is read right
    // after it.
    auto events = probe_->collect(400ms);
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(kinds(events));
    c.check(events[0]);

    // Replaces the success answer for the same method and path, so the second send of the same
    // command meets the refusal.
    service_->answer(c.method, c.path, refused("nope", 400));
    send(c.command);
    events = probe_->collect(400ms);
    if (c.on_failure) {
      ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(kinds(events));
      EXPECT_EQ(events[0], *c.on_failure);
    } else {
      // Tasks without a failure event must post nothing at all, not even a toast.
      EXPECT_TRUE(events.empty()) << ::testing::PrintToString(kinds(events));
    }
  }
}

TEST_F(RequestTasks, AnswerOnlyTasksStaySilentWhileTheServiceIsDown) {
  start_real();
  ASSERT_TRUE(service_->set_down(true));
  send(tb::command::LoadReferrals{});
  send(tb::command::CheckUpdate{});
  send(tb::command::LoadCountries{});
  send(tb::command::LoadDevices{});
  auto devices = probe_->next_of<Devices>(10s);  // the last to be sent, an outcome task
  ASSERT_TRUE(devices);
  EXPECT_FALSE(devices->devices);
  // The user-facing error must not be the raw transport text, which would begin with "network
  // error".
  EXPECT_FALSE(devices->devices.error().starts_with("network error")) << devices->devices.error();
  // The silent tasks may finish later than LoadDevices, so this extra wait gives them time to post
  // something by mistake.
  EXPECT_TRUE(probe_->collect(500ms).empty());
}

// The list is reloaded whether or not the removal worked, and the toast comes first. A refusal
// shows the service's own text in the toast, and a failed reload arrives as a Devices event
// holding the error.
TEST_F(RequestTasks, RemoveDeviceToastsThenReloads) {
  const std::string list = R"({"limit":3,"devices":[{"id":4}]})";
  struct Case {
    const char* name;
    Answer removal;
    Answer reload;
    std::vector<BackendEvent> expected;
  };
  // Mirrors the JSON in list, with limit 3 and one device with id 4, since events are compared
  // with their full contents.
  tw_api::DevicesResponse after;
  after.limit = 3;
  after.devices.emplace_back().id = 4;
  const std::vector<Case> cases = {
      {"removed", Answer::json(ok("{}")), Answer::json(ok(list)),
       {Toast{tb::notice::DevicesRemoved{}}, Devices{after}}},
      {"refused", refused("device is in use", 409), Answer::json(ok(list)),
       {Toast{tb::notice::Text{"device is in use"}}, Devices{after}}},
      {"reload fails", Answer::json(ok("{}")), refused("try later", 503),
       {Toast{tb::notice::DevicesRemoved{}}, Devices{std::unexpected(std::string("try later"))}}},
  };
  start_real();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests of the previous case, so indexes 0 and 1 below are this case's removal
    // and reload.
    service_->clear_requests();
    service_->answer("POST", "/v1/user/devices/remove", c.removal);
    service_->answer("GET", "/v1/user/devices", c.reload);
    send(tb::command::RemoveDevice{4});
    EXPECT_EQ(probe_->collect(500ms), c.expected);
    const auto requests = service_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/v1/user/devices/remove");
    auto body = tw::json::from_json<tw::json::Value>(requests[0].body);
    ASSERT_TRUE(body) << requests[0].body;
    ASSERT_NE(body->find("id"), nullptr) << requests[0].body;
    // Written back as JSON, a number gives 4 and a string would give "4" with its quotes, so this
    // also checks that the id is sent as a number.
    EXPECT_EQ(tw::json::to_json(*body->find("id")), "4") << requests[0].body;
    EXPECT_EQ(requests[1].path, "/api/v1/user/devices");
  }
}

// Both the removal and the reload get a 401, but SessionExpired is posted once: the first
// rejection ends the session, and the second finds no session left to end. The task's own toast
// and Devices error still follow.
TEST_F(RequestTasks, A401SignsOutBeforeTheTasksOwnFailure) {
  const auto rejected = refused("session ended", 401);
  service_->answer("POST", "/v1/user/devices/remove", rejected);
  service_->answer("GET", "/v1/user/devices", rejected);
  service_->answer("GET", "/v1/support/tickets", refused("who are you", 401));
  start_real("tok");
  send(tb::command::RemoveDevice{4});
  const std::vector<BackendEvent> removal = {SessionExpired{}, Toast{tb::notice::Text{"session ended"}},
                                             Devices{std::unexpected(std::string("session ended"))}};
  // Compares the whole list, so a second SessionExpired before the Devices event would fail here.
  EXPECT_EQ(probe_->collect(600ms), removal);
  // Signed out now: the same answer only reports.
  send(tb::command::LoadTickets{});
  EXPECT_EQ(probe_->collect(400ms),
            (std::vector<BackendEvent>{Tickets{std::unexpected(std::string("who are you"))}}));
}

TEST_F(RequestTasks, LoadTicketsAfter401WithATokenExpiresTheSessionFirst) {
  service_->answer("GET", "/v1/support/tickets", refused("expired", 401));
  // The token makes the difference: the same refusal without a session gives only the Tickets
  // error, as the end of the previous test shows.
  start_real("tok");
  send(tb::command::LoadTickets{});
  EXPECT_EQ(probe_->collect(500ms),
            (std::vector<BackendEvent>{SessionExpired{}, Tickets{std::unexpected(std::string("expired"))}}));
}

TEST_F(RequestTasks, CreateTicketSendsTheFullBody) {
  service_->answer("POST", "/v1/support/tickets", Answer::json(ok(R"({"ticket":{"slug":"t2"}})")));
  start_real();
  // The spaces around the subject are deliberate; they must reach the service untrimmed.
  send(tb::command::CreateTicket{" subject ", "tech", "it broke"});
  ASSERT_TRUE(probe_->next_of<TicketCreated>());
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  auto body = tw::json::from_json<tw::json::Value>(requests[0].body);
  ASSERT_TRUE(body) << requests[0].body;
  // Returns a marker for a field that is absent or not a string. Without it, the check that
  // os_version is empty would also pass if the field were not sent at all.
  auto text = [&](const char* key) -> std::string {
    const auto* v = body->find(key);
    return v && v->as_string() ? *v->as_string() : std::string("<missing>");
  };
  EXPECT_EQ(text("subject"), " subject ");
  EXPECT_EQ(text("category"), "tech");
  EXPECT_EQ(text("message"), "it broke");
  EXPECT_EQ(text("app_version"), "0.4.21");
  EXPECT_EQ(text("os_name"), "windows");
  EXPECT_EQ(text("os_version"), "");
  // Compared with the function's own result, because the name depends on the machine that runs the
  // test.
  EXPECT_EQ(text("device_name"), tb::device_name());
}

TEST_F(RequestTasks, PairCodeWithoutDataSaysRequestFailed) {
  // The answer claims success but has no data, so there is no code to show; the task must report
  // this fixed text as its failure.
  service_->answer("POST", "/v1/user/devices/pair-code", Answer::json(R"({"ok":true})"));
  start_real();
  send(tb::command::RequestPairCode{});
  EXPECT_EQ(probe_->collect(400ms),
            (std::vector<BackendEvent>{PairCode{std::unexpected(std::string("Request failed"))}}));
}

TEST_F(RequestTasks, UpdateCheckAsksFor421AndReportsOnlyAnAvailableUpdate) {
  start_real("tok");
  // A missing update_available counts as false, so both answers stay silent even though they name
  // a version.
  for (const char* data : {R"({"update_available":false,"version_name":"0.5.0"})", R"({"version_name":"0.5.0"})"}) {
    SCOPED_TRACE(data);
    service_->answer("GET", "/v1/app/update", Answer::json(ok(data)));
    send(tb::command::CheckUpdate{});
    EXPECT_TRUE(probe_->collect(400ms).empty());
  }
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The code 421 comes from version 0.4.21: 4 * 100 + 21.
  EXPECT_EQ(requests[0].target, "/api/v1/app/update?platform=windows&version_code=421");
  // The session has a token, but the update check must go out without it.
  EXPECT_EQ(requests[0].header("Authorization"), nullptr);
}

// The steps depend on each other: the successful load writes countries.json, the 500 shows that
// the file is not used while the service still answers, and only then does the network failure
// bring NL back from the file.
TEST_F(RequestTasks, CountryListFallsBackToItsFileOnlyWhenOffline) {
  start_real();
  service_->answer("GET", "/v1/countries", Answer::json(ok(R"({"countries":[{"country":"NL"}]})")));
  send(tb::command::LoadCountries{});
  ASSERT_TRUE(probe_->next_of<Countries>());
  ASSERT_TRUE(fs::exists(dir_ / "countries.json"));

  service_->answer("GET", "/v1/countries", refused("broken", 500));
  send(tb::command::LoadCountries{});
  EXPECT_TRUE(probe_->collect(400ms).empty()) << "an HTTP failure skips the file";

  ASSERT_TRUE(service_->set_down(true));
  send(tb::command::LoadCountries{});
  auto cached = probe_->next_of<Countries>(10s);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->list.countries.at(0).country, "NL");

  // With the service still down, the broken file is the only source left, so no event may follow.
  write_file(dir_ / "countries.json", "not json");
  send(tb::command::LoadCountries{});
  EXPECT_TRUE(probe_->collect(3s).empty());
}

// The first part is ignored, so 0.4.21 and 9.4.21 both give 421, and so is a fourth part. A
// missing or unreadable part counts as 0: "1.2x.3" gives 0 * 100 + 3 = 3. A leading plus is
// accepted, so "1.+2.3" gives 203, but a minus is not. A part too large for the number type also
// becomes 0, which leaves 1 for "1.99999999999.1".
TEST(VersionCode, MinorTimesHundredPlusPatch) {
  const std::vector<std::pair<const char*, std::uint32_t>> cases = {
      {"0.4.21", 421}, {"9.4.21", 421}, {"1.+2.3", 203}, {"1.2", 200}, {"1", 0},       {"1.-2.3", 3},
      {"1.2x.3", 3},   {"1..3", 3},     {"1.2.3.4", 203}, {"", 0},    {"1.99999999999.1", 1}, {"0.0.+", 0},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(tb::version_code(text), code) << text;
}

}  // namespace
}  // namespace backend_testing
