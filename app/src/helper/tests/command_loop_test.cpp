// Conversations with the command loop over a socket pair, against the fake starter.
#include <thread>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "loop_fixture.h"
#include "tw/testing/log_lines.h"

namespace helper_test {
namespace {

constexpr const char* kStopped = R"({"evt":"state","state":"stopped","detail":null})";
constexpr const char* kStopOk = R"({"evt":"result","cmd":"stop","ok":true,"error":null})";

struct Conversation {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> events;  // exactly these, in order
  bool server_closes;               // else the client closes after the events
  std::string end;                  // the loop's result: "" for success
};

class ConversationTest : public LoopFixture {};

TEST_F(ConversationTest, Table) {
  const std::vector<Conversation> cases = {
      {"bare stop", {R"({"cmd":"stop"})"}, {kStopped, kStopOk}, false, ""},
      {"empty line",
       {""},
       {R"({"evt":"result","cmd":"?","ok":false,"error":"bad command: EOF while parsing a value at line 1 column 0"})"},
       false,
       ""},
      {"spaces only then stop",
       {"   ", R"({"cmd":"stop"})"},
       {R"({"evt":"result","cmd":"?","ok":false,"error":"bad command: EOF while parsing a value at line 1 column 0"})",
        kStopped, kStopOk},
       false,
       ""},
      {"unknown command",
       {R"({"cmd":"fly"})"},
       {R"({"evt":"result","cmd":"?","ok":false,"error":"bad command: unknown variant `fly`, expected one of `start`, `update_routing`, `set_adblock`, `ping`, `stop`, `heartbeat`, `shutdown` at line 1 column 12"})"},
       false,
       ""},
      {"set_adblock drops invalid domains and answers ok",
       {R"({"cmd":"set_adblock","domains":["a b","x/y","","ads.example"]})"},
       {R"({"evt":"result","cmd":"set_adblock","ok":true,"error":null})"},
       false,
       ""},
      {"update_routing without a session",
       {R"({"cmd":"update_routing","routing":{"direct_suffixes":[".ru"]}})"},
       {R"({"evt":"result","cmd":"update_routing","ok":true,"error":null})"},
       false,
       ""},
      {"heartbeat is not answered", {R"({"cmd":"heartbeat"})", R"({"cmd":"stop"})"}, {kStopped, kStopOk}, false, ""},
      {"carriage return line end", {"{\"cmd\":\"stop\"}\r"}, {kStopped, kStopOk}, false, ""},
      {"empty ping", {R"({"cmd":"ping","hosts":[]})"}, {R"({"evt":"ping_result","results":[]})"}, false, ""},
      {"shutdown closes without a result", {R"({"cmd":"shutdown"})"}, {}, true, ""},
      {"a line past the limit ends the connection", {R"({"cmd":"heartbeat"})" + std::string(60, ' ')}, {}, true,
       "oversized message"},
      {"a line at the limit is read", {R"({"cmd":"heartbeat"})" + std::string(45, ' '), R"({"cmd":"stop"})"},
       {kStopped, kStopOk}, false, ""},
      {"invalid UTF-8 ends the connection", {"{\"cmd\":\"\xff\"}"}, {}, true, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = context();
    ctx.loop.max_line = 64;
    start_loop(ctx);
    for (const auto& line : c.lines) ASSERT_TRUE(client_->send_line(line));
    for (const auto& expected : c.events) EXPECT_EQ(client_->next_line().value_or("<none>"), expected);
    if (c.server_closes) {
      std::vector<HelperEvent> extra;
      EXPECT_TRUE(client_->closed_within(3s, &extra));
      EXPECT_TRUE(extra.empty());
    } else {
      EXPECT_EQ(client_->next_line(100ms), std::nullopt);  // nothing more
      client_->close();
    }
    EXPECT_EQ(finish(), c.end);
  }
}

// Every ending of the loop runs the stop routine once, which takes a running session down
// before the loop returns.
TEST_F(ConversationTest, EveryEndingStopsTheSessionExactlyOnce) {
  struct Ending {
    const char* name;
    std::function<void(Client&)> end;
    std::string result;
  };
  const std::vector<Ending> endings = {
      {"end of stream", [](Client& c) { c.close(); }, ""},
      {"shutdown", [](Client& c) { c.send_line(R"({"cmd":"shutdown"})"); }, ""},
      {"oversized", [](Client& c) { c.send_line(std::string(2000, 'x')); }, "oversized message"},
      {"read error", [](Client& c) { c.send_line("\xc3("); }, "stream did not contain valid UTF-8"},
      {"silence", [](Client&) {}, "GUI stopped heart-beating"},
  };
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    starter_ = std::make_shared<FakeStarter>();
    std::string teardown_thread;
    starter_->knobs()->on_teardown = [&] { teardown_thread = thread_name(); };
    auto ctx = context();
    ctx.loop.max_line = 1024;
    ctx.loop.read_wait = 50ms;
    ctx.loop.heartbeat_limit = 300ms;
    start_loop(ctx);
    ASSERT_TRUE(client_->send_line(start_line(good_params("203.0.113.7"))));
    auto probing = client_->next();
    ASSERT_TRUE(probing);
    auto connected = client_->next();
    ASSERT_TRUE(connected);
    EXPECT_EQ(std::get<HelperEvent::State>(*connected).state, tw_protocol::TunnelState::connected);
    e.end(*client_);
    EXPECT_EQ(finish(), e.result);
    EXPECT_EQ(starter_->recorder()->count("teardown 203.0.113.7"), 1u);
    EXPECT_TRUE(teardown_thread.starts_with("tw-blocking")) << teardown_thread;
    EXPECT_EQ(start_seq(), 3u);  // the start's stop, the start, the ending's one stop
    auto guard = state()->mutex.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(state()->session, nullptr);
  }
}

TEST_F(ConversationTest, StoredListsFeedTheNextStart) {
  start_loop();
  ASSERT_TRUE(client_->send_line(R"({"cmd":"set_adblock","domains":["a b","x/y","","ads.example","*.track.example"]})"));
  ASSERT_TRUE(client_->next());
  ASSERT_TRUE(client_->send_line(R"({"cmd":"update_routing","routing":{"direct_exact":["old.example"]}})"));
  ASSERT_TRUE(client_->next());

  auto params = good_params("203.0.113.7");
  params.routing.adblock = true;
  params.routing.direct_exact = {"new.example"};
  ASSERT_TRUE(client_->send_line(start_line(params)));
  ASSERT_TRUE(client_->next());
  ASSERT_TRUE(client_->next());
  auto plans = starter_->plans();
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].rules.adblock, (std::vector<std::string>{"ads.example", "*.track.example"}));
  EXPECT_EQ(plans[0].rules.exact, (std::vector<std::string>{"new.example"}));

  // With a session running, a new list reaches its engine at once.
  ASSERT_TRUE(client_->send_line(R"({"cmd":"set_adblock","domains":["more.example"]})"));
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"result","cmd":"set_adblock","ok":true,"error":null})");
  EXPECT_EQ(starter_->recorder()->count("routing 203.0.113.7 more.example"), 1u);

  // adblock off: the stored domains stay stored but stay out of the router.
  params.routing.adblock = false;
  ASSERT_TRUE(client_->send_line(start_line(params)));
  ASSERT_TRUE(client_->next());
  ASSERT_TRUE(client_->next());
  plans = starter_->plans();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_TRUE(plans[1].rules.adblock.empty());
  client_->close();
  EXPECT_EQ(finish(), "");
}

TEST_F(ConversationTest, AnInvalidStartTakesTheRunningSessionDownAndFailsWithoutProbing) {
  start_loop();
  ASSERT_TRUE(client_->send_line(start_line(good_params("203.0.113.7"))));
  ASSERT_TRUE(client_->next());
  ASSERT_TRUE(client_->next());
  auto bad = good_params("203.0.113.8");
  bad.uuid = "not-a-uuid";
  ASSERT_TRUE(client_->send_line(start_line(bad)));
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"state","state":"failed","detail":"bad uuid"})");
  EXPECT_EQ(starter_->recorder()->count("teardown 203.0.113.7"), 1u);
  EXPECT_EQ(client_->next_line(100ms), std::nullopt);
  client_->close();
  EXPECT_EQ(finish(), "");
}

TEST_F(ConversationTest, AFailedStartIsReportedWithItsChain) {
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  starter_->fail_with("another Tarnwell helper holds the network state");
  start_loop();
  ASSERT_TRUE(client_->send_line(start_line(good_params("node.example"))));
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"state","state":"probing","detail":null})");
  EXPECT_EQ(client_->next_line().value_or(""),
            R"({"evt":"state","state":"failed","detail":"another Tarnwell helper holds the network state"})");
  client_->close();
  EXPECT_EQ(finish(), "");
  EXPECT_TRUE(log.has("INFO starting session to node.example"));
  EXPECT_TRUE(log.has("WARN session to node.example failed: another Tarnwell helper holds the network state"));
}

// An endless line ends the connection once it passes the limit; the loop never waits for
// its end, so the writer is cut off long before it has sent everything.
TEST_F(ConversationTest, AnEndlessLineIsCutAtTheLimit) {
  start_loop();
  std::atomic<std::size_t> sent{0};
  const std::size_t total = 4 * tw::json::MAX_LINE_BYTES;
  std::thread writer([&] {
    const std::string chunk(1 << 16, 'a');
    while (sent < total && client_->write(chunk)) sent += chunk.size();
  });
  EXPECT_EQ(finish(), "oversized message");
  writer.join();
  EXPECT_LT(sent.load(), 2 * tw::json::MAX_LINE_BYTES);
}

TEST_F(ConversationTest, ALineOfExactlyTheLimitIsACommand) {
  start_loop();
  std::string line = R"({"cmd":"stop"})";
  line.resize(tw::json::MAX_LINE_BYTES, ' ');
  std::thread writer([&] { client_->send_line(line); });
  EXPECT_EQ(client_->next_line(20s).value_or(""), kStopped);
  EXPECT_EQ(client_->next_line().value_or(""), kStopOk);
  writer.join();
  line.push_back(' ');
  std::thread writer2([&] { client_->send_line(line); });
  EXPECT_EQ(finish(), "oversized message");
  client_->close();
  writer2.join();
}

}  // namespace
}  // namespace helper_test

namespace helper_test {
namespace {

// The helper's form of the connection: loopback TCP, handed over as the same generic stream.
TEST_F(ConversationTest, ALoopbackTcpConnectionIsServedTheSameWay) {
  asio::ip::tcp::acceptor acceptor(runtime_.handle().executor(),
                                   asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::io_context io;
  asio::ip::tcp::socket gui(io);
  gui.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket accepted = acceptor.accept();
  auto body = [stream = tarnwell::helper::Stream(std::move(accepted)), ctx = context()]() mutable
      -> asio::awaitable<tw::Status> {
    auto op = tarnwell::helper::command_loop(std::move(stream), std::move(ctx));
    auto end = co_await std::move(op);
    co_return end;
  };
  auto loop = runtime_.handle().spawn(std::move(body));
  asio::write(gui, asio::buffer(std::string("{\"cmd\":\"stop\"}\n{\"cmd\":\"shutdown\"}\n")));
  std::string got;
  asio::error_code error;
  asio::read(gui, asio::dynamic_buffer(got), error);  // to the end of the stream
  EXPECT_EQ(error, asio::error::eof);
  EXPECT_EQ(got, std::string(kStopped) + "\n" + kStopOk + "\n");
  auto end = loop.wait();
  ASSERT_TRUE(end);
  EXPECT_TRUE(*end);
}

// A client that keeps sending commands but reads none of the answers is cut once their
// unread lines pass the bound; its session goes down as at any end of the connection.
// Under Wine the loopback socket took every write however much the peer left unread, so
// no line ever waited for the stream: left out there.
#ifndef _WIN32
TEST_F(ConversationTest, AClientThatLeavesItsEventsUnreadIsCutPastTheBound) {
  auto ctx = context();
  ctx.loop.max_unread = 64 * 1024;
  start_loop(ctx);
  ASSERT_TRUE(client_->send_line(start_line(good_params())));
  ASSERT_TRUE(client_->next());  // probing
  ASSERT_TRUE(client_->next());  // connected
  // Each answer is about 60 bytes: 40,000 of them are far more than the socket's buffers
  // and the bound hold.
  const std::string update = R"({"cmd":"update_routing","routing":{}})" "\n";
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += update;
  bool cut = false;
  for (int i = 0; i < 40 && !cut; ++i) cut = !client_->write(burst);
  const bool ended = client_->closed_within(5s);
  if (!ended) client_->close();
  EXPECT_TRUE(ended);
  EXPECT_EQ(finish(), "GUI stopped reading its events");
  EXPECT_EQ(starter_->recorder()->count("teardown 203.0.113.7"), 1u);
}
#endif

}  // namespace
}  // namespace helper_test
