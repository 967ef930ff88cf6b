// The real timings, once each: a silent client is cut 10 to 12 s after its last line, and
// a ping whose name lookup hangs is answered within its 4 s limit.
#include <thread>

#include "../loop_fixture.h"
#include "helper/ping_hosts.h"
#include "helper/service_session.h"
#include "tw/testing/log_lines.h"

namespace helper_test {
namespace {

class RealTimings : public LoopFixture {};

TEST_F(RealTimings, ASilentServiceClientIsCutBetweenTenAndTwelveSeconds) {
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  // Replaces the fixture's client: its server end goes straight to the session task below, so the
  // loop is never started here.
  client_ = std::make_unique<Client>(runtime_.handle().executor());
  auto admission = std::make_shared<tw::async::Semaphore>(1);
  // The body moves the stream and the context out of its own captures, hence `mutable`; it can run
  // only once.
  auto body = [stream = client_->take_server_end(), admission, ctx = context()]() mutable -> asio::awaitable<void> {
    auto op = tarnwell::helper::service::session("pid 77", std::move(stream), tarnwell::helper::service::OwnerCheck{0, 0},
                                                 admission, std::move(ctx));
    co_await std::move(op);
  };
  auto session = runtime_.handle().spawn(std::move(body));
  ASSERT_TRUE(client_->next());  // the hello
  ASSERT_TRUE(client_->send_line(R"({"cmd":"heartbeat"})"));
  // Read after the send returns, so the span below leaves out the send itself. The wait of 15 s is
  // wider than the 12.5 s bound, so a cut that comes a little late still shows its measured time.
  const auto last_line = std::chrono::steady_clock::now();
  EXPECT_TRUE(client_->closed_within(15s));
  const auto after = std::chrono::steady_clock::now() - last_line;
  EXPECT_GT(after, 10s);
  EXPECT_LT(after, 12500ms);
  // Awaited before the log is read: the client can see the close before the session has written
  // its last line.
  ASSERT_TRUE(session.wait());
  auto lines = log.take(false);
  const std::vector<std::string> expected = {"INFO client connected (pid 77)",
                                             "WARN client session ended: GUI stopped heart-beating",
                                             "INFO client disconnected (pid 77)"};
  EXPECT_EQ(lines, expected);
}

TEST(RealPingLimit, AHangingLookupIsAnsweredWithinFourSeconds) {
  tw::async::Runtime runtime;
  auto [tx, rx] = tw::async::UnboundedQueue<HelperEvent>::make();
  tarnwell::helper::PingOptions options;  // the real 4 s limit
  options.resolve = [](const std::string&, std::uint16_t) -> tw::Result<std::vector<asio::ip::address>> {
    // Sleeps past both the 4 s limit and the 4.8 s bound below, so an answer that waited for the
    // lookup would fail on time, whatever address it returned.
    std::this_thread::sleep_for(10s);
    return std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.1")};
  };
  const auto began = std::chrono::steady_clock::now();
  auto done = runtime.block_on([&, tx = tx]() -> asio::awaitable<void> {
    auto op = tarnwell::helper::ping_hosts({"stuck.example:443"}, tx, nullptr, runtime.handle(), options);
    co_await std::move(op);
  });
  ASSERT_TRUE(done);
  const auto took = std::chrono::steady_clock::now() - began;
  // The lower bound shows that the limit ended the ping and not an early failure; 100 ms are
  // allowed for timer tolerance.
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 4800ms);
  auto event = rx.try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<HelperEvent::PingResult>(*event).results,
            (std::vector<tw_protocol::PingEntry>{{"stuck.example:443", std::nullopt}}));
}

}  // namespace
}  // namespace helper_test
