// The service's session: the owner check (where the system has one), one client at a
// time, the hello and the log.
#include <unistd.h>

#include <thread>

#include "loop_fixture.h"
#include "helper/service_session.h"
#include "tw/testing/log_lines.h"

namespace helper_test {
namespace {

using tarnwell::helper::service::OwnerCheck;

// The answer to a client that passed the owner check, or had none, but found the permit taken. It
// is a failed result for hello, sent in place of the hello event.
constexpr const char* kBusy =
    R"({"evt":"result","cmd":"hello","ok":false,"error":"another Tarnwell window is using the service"})";

// Fixture that runs `service::session` for each client as the service would. The sessions share
// one permit and one record of refusals, so what one client does is visible to the next. Tests
// read a client's first line to learn whether it was admitted, and wait for its task to know that
// its permit is back.
class ServiceSessionTest : public LoopFixture {
 protected:
  struct Served {
    std::unique_ptr<Client> client;
    tw::async::TaskHandle<void> task;
  };
  // A client of user `peer_uid` at a service installed by user 1000.
  Served serve(const char* label, std::uint32_t peer_uid) { return serve_checked(label, OwnerCheck{peer_uid, 1000}); }
  // Without a check no user is compared, and the permit alone decides.
  Served serve_checked(const char* label, std::optional<OwnerCheck> check) {
    Served s;
    s.client = std::make_unique<Client>(runtime_.handle().executor());
    auto ctx = context();
    ctx.refusals = refusals_;  // one service: one record of refusals
    // The label is copied into a string because the task runs on after this function returns, and
    // the stream and context are moved in so that the session owns them. `admission_` is shared: a
    // copy of the pointer leads to the same permit.
    auto body = [label = std::string(label), stream = s.client->take_server_end(), check, admission = admission_,
                 ctx = std::move(ctx)]() mutable -> asio::awaitable<void> {
      auto op = tarnwell::helper::service::session(label, std::move(stream), check, admission, std::move(ctx));
      co_await std::move(op);
    };
    s.task = runtime_.handle().spawn(std::move(body));
    return s;
  }
  std::string hello() const {
    // The service runs inside the test process, so the pid it announces is the test's own.
    return R"({"evt":"hello","token":"","version":1,"pid":)" + std::to_string(::getpid()) +
           R"(,"app_version":"0.4.21"})";
  }

  std::shared_ptr<tw::async::Semaphore> admission_ = std::make_shared<tw::async::Semaphore>(1);
  // The window lasts 400 ms so that a test can see it end. The text of the summary line, which
  // speaks of the last minute, does not change with it.
  std::shared_ptr<tw::log::LogGate> refusals_ = std::make_shared<tw::log::LogGate>(std::chrono::milliseconds(400));
};

TEST_F(ServiceSessionTest, AnotherUserIsRefusedWithNotOwner) {
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  auto stranger = serve("pid 51", 1001);
  EXPECT_EQ(stranger.client->next_line().value_or(""),
            R"({"evt":"result","cmd":"hello","ok":false,"error":"not-owner"})");
  EXPECT_TRUE(stranger.client->closed_within(2s));
  ASSERT_TRUE(stranger.task.wait());
  // The owner is compared before the permit is taken, so a stranger cannot keep the owner out even
  // for a moment.
  EXPECT_EQ(admission_->available(), 1u);  // the stranger never held the permit
  EXPECT_TRUE(log.has("WARN client refused (pid 51): user 1001 does not own the service"));
  EXPECT_FALSE(log.has("INFO client connected (pid 51)"));

  // The owner is admitted afterwards; root is no exception to the rule.
  auto root = serve("pid 52", 0);
  EXPECT_EQ(root.client->next_line().value_or(""), R"({"evt":"result","cmd":"hello","ok":false,"error":"not-owner"})");
  auto owner = serve("pid 53", 1000);
  EXPECT_EQ(owner.client->next_line().value_or(""), hello());
  owner.client->close();
  ASSERT_TRUE(owner.task.wait());
}

TEST_F(ServiceSessionTest, RefusalsAreLoggedOncePerUserAndWindowThenCounted) {
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  // Waits for each session to end before the next begins, so the refusals happen one after another
  // and the counts below are exact.
  const auto refuse = [&](const char* label, std::uint32_t uid) {
    auto stranger = serve(label, uid);
    EXPECT_EQ(stranger.client->next_line().value_or(""),
              R"({"evt":"result","cmd":"hello","ok":false,"error":"not-owner"})");
    ASSERT_TRUE(stranger.task.wait());
  };
  // The first refusal of each user is logged and the rest are counted: 20 from user 1001 give one
  // line and a count of 19, and 3 from user 1002 give one line and a count of 2.
  for (int i = 0; i < 20; ++i) refuse("pid 60", 1001);
  for (int i = 0; i < 3; ++i) refuse("pid 61", 1002);
  std::vector<std::string> refused;
  // The summary lines also contain "refused", so this comparison holds while the window is still
  // open; both series have to finish within it.
  for (const auto& line : log.lines()) {
    if (line.find("refused") != std::string::npos) refused.push_back(line);
  }
  EXPECT_EQ(refused, (std::vector<std::string>{"WARN client refused (pid 60): user 1001 does not own the service",
                                               "WARN client refused (pid 61): user 1002 does not own the service"}));

  // When the window ends, one line per user tells how many more there were.
  const auto waited = std::chrono::steady_clock::now();
  // User 1002 was first refused after user 1001, so its summary is the one waited for, for at most
  // 3 seconds.
  while (!log.has("WARN 2 more client(s) of user 1002 refused in the last minute") &&
         std::chrono::steady_clock::now() - waited < 3s) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(log.has("WARN 19 more client(s) of user 1001 refused in the last minute"));
  EXPECT_TRUE(log.has("WARN 2 more client(s) of user 1002 refused in the last minute"));

  // A new window logs the first refusal again.
  refuse("pid 62", 1001);
  EXPECT_TRUE(log.has("WARN client refused (pid 62): user 1001 does not own the service"));
}

// Windows compares no owner: the pipe's security descriptor admitted the client, whoever
// its user, and the permit alone serves one client at a time.
TEST_F(ServiceSessionTest, WithoutAnOwnerCheckEveryClientIsServedOneAtATime) {
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  auto first = serve_checked("pid 55", std::nullopt);
  // Reading the hello shows that the first client holds the permit before the second one tries.
  ASSERT_EQ(first.client->next_line().value_or(""), hello());
  ASSERT_TRUE(first.client->send_line(R"({"cmd":"update_routing","routing":{}})"));
  EXPECT_EQ(first.client->next_line().value_or(""), R"({"evt":"result","cmd":"update_routing","ok":true,"error":null})");

  auto second = serve_checked("pid 56", std::nullopt);
  EXPECT_EQ(second.client->next_line().value_or(""), kBusy);
  EXPECT_TRUE(second.client->closed_within(2s));
  ASSERT_TRUE(second.task.wait());

  first.client->close();
  // The permit comes back when the session ends, not when the client closes its side, so the third
  // client must wait for the task.
  ASSERT_TRUE(first.task.wait());
  auto third = serve_checked("pid 57", std::nullopt);
  EXPECT_EQ(third.client->next_line().value_or(""), hello());
  third.client->close();
  ASSERT_TRUE(third.task.wait());
  // Being turned away as busy is not logged as a refusal; those lines are kept for the owner
  // check.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("refused"), std::string::npos) << line;
  EXPECT_TRUE(log.has("INFO client connected (pid 57)"));
}

TEST_F(ServiceSessionTest, OneClientAtATimeAlsoWhileTheLastOneIsEnding) {
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  starter_->knobs()->teardown_takes = 600ms;
  auto first = serve("pid 61", 1000);
  ASSERT_EQ(first.client->next_line().value_or(""), hello());
  ASSERT_TRUE(first.client->send_line(start_line(good_params())));
  // Reads the start's two state events off the stream, so that the next line read from this client
  // is the answer to a later command.
  ASSERT_TRUE(first.client->next());
  ASSERT_TRUE(first.client->next());

  auto second = serve("pid 62", 1000);
  EXPECT_EQ(second.client->next_line().value_or(""), kBusy);
  EXPECT_TRUE(second.client->closed_within(2s));
  ASSERT_TRUE(second.task.wait());

  // The first is unaffected.
  ASSERT_TRUE(first.client->send_line(R"({"cmd":"heartbeat"})"));
  ASSERT_TRUE(first.client->send_line(R"({"cmd":"update_routing","routing":{}})"));
  // The heartbeat sent just before gets no answer of its own, so the next line already belongs to
  // update_routing.
  EXPECT_EQ(first.client->next_line().value_or(""), R"({"evt":"result","cmd":"update_routing","ok":true,"error":null})");

  // While the first ends (its teardown takes 600 ms), a third is still refused.
  first.client->close();
  // Puts the third client about 100 ms into the 600 ms teardown, when the first connection is
  // closed but its session still holds the permit.
  std::this_thread::sleep_for(100ms);
  auto third = serve("pid 63", 1000);
  EXPECT_EQ(third.client->next_line().value_or(""), kBusy);
  ASSERT_TRUE(first.task.wait());

  auto fourth = serve("pid 64", 1000);
  EXPECT_EQ(fourth.client->next_line().value_or(""), hello());
  // Ends this session by command instead of by closing the client, so the service has to close the
  // connection itself.
  fourth.client->send_line(R"({"cmd":"shutdown"})");
  EXPECT_TRUE(fourth.client->closed_within(2s));
  ASSERT_TRUE(fourth.task.wait());

  auto lines = log.take(false);
  // The comparison is exact, so it also shows that the busy clients 62 and 63 left no line at all,
  // neither connected nor disconnected.
  const std::vector<std::string> expected = {
      "INFO client connected (pid 61)", "INFO starting session to 203.0.113.7", "INFO client disconnected (pid 61)",
      "INFO client connected (pid 64)", "INFO client disconnected (pid 64)"};
  EXPECT_EQ(lines, expected);
}

TEST_F(ServiceSessionTest, AnEndingWithAnErrorIsLoggedBeforeTheDeparture) {
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  auto client = serve("pid 71", 1000);
  ASSERT_TRUE(client.client->next());
  // Ten bytes over the limit and no newline, so the reader must give up on length alone, without
  // ever seeing the end of a message.
  ASSERT_TRUE(client.client->write(std::string(tw::json::MAX_LINE_BYTES + 10, 'x')));
  ASSERT_TRUE(client.task.wait());
  auto lines = log.take(false);
  const std::vector<std::string> expected = {"INFO client connected (pid 71)", "WARN client session ended: oversized message",
                                             "INFO client disconnected (pid 71)"};
  EXPECT_EQ(lines, expected);
  // An ending with an error has to give the permit back just as an ordinary one does.
  EXPECT_EQ(admission_->available(), 1u);
}

TEST_F(ServiceSessionTest, AClientGoneBeforeTheHelloReleasesThePermit) {
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  Client gone(runtime_.handle().executor());
  auto stream = gone.take_server_end();
  // The client closes before the session is even spawned, so the session's first write, the hello,
  // is made towards a peer that has gone.
  gone.close();
  auto body = [stream = std::move(stream), admission = admission_, ctx = context()]() mutable -> asio::awaitable<void> {
    auto op = tarnwell::helper::service::session("pid 81", std::move(stream), OwnerCheck{1000, 1000}, admission,
                                                 std::move(ctx));
    co_await std::move(op);
  };
  ASSERT_TRUE(runtime_.handle().spawn(std::move(body)).wait());
  EXPECT_EQ(admission_->available(), 1u);
#ifdef _WIN32
  // The test's loopback TCP pair still takes the hello after its peer closed (a pipe or a
  // Unix socket refuses it): the session then reads the end of the stream.
  EXPECT_EQ(log.take(false),
            (std::vector<std::string>{"INFO client connected (pid 81)", "INFO client disconnected (pid 81)"}));
#else
  // The hello cannot be written here, so the session ends before serving and no disconnected line
  // follows. The permit was taken all the same, which is why its return is checked above.
  EXPECT_EQ(log.take(false), (std::vector<std::string>{"INFO client connected (pid 81)"}));
#endif
  // Shows in practice what the count above says: the next owner gets a hello and not the busy
  // answer.
  auto next = serve("pid 82", 1000);
  EXPECT_EQ(next.client->next_line().value_or(""), hello());
  next.client->close();
  ASSERT_TRUE(next.task.wait());
}

}  // namespace
}  // namespace helper_test
