// The self-test driver against a scripted privileged side: the answer lines, the commands
// it sends, and every way a run ends.
#include <gtest/gtest.h>

#include <mutex>

#include "selftest/selftest.h"
#include "vpn/tests/support.h"

namespace {

using namespace vpn_testing;
using tw_protocol::HelperEvent;
namespace tm = tarnwell::main;

// The peer is scripted and no node is contacted, so the key need not be a real one.
tw_protocol::StartParams params() {
  tw_protocol::StartParams p;
  p.server = "198.51.100.7";
  p.uuid = "11111111-2222-3333-4444-555555555555";
  p.sni = "www.example.com";
  p.public_key = "key";
  p.short_id = "ab";
  return p;
}

// Uses the protocol's own writer, so the tests hold no copy of the wire format.
std::string line_of(HelperEvent e) { return e.write_line(); }

// One run of the driver with scripted input and captured output.
struct DriverRun {
  // Members are destroyed in reverse order: the controller goes before the links and the runtime
  // it was built with, so keep this order.
  tw::async::Runtime rt{{.workers = 2}};
  ScriptedLinks links;
  tv::HelperVpn vpn{rt, "/nonexistent", links.set_up()};
  tw::async::UnboundedSender<std::string> input;
  // Optional because it is filled in the constructor's body; start_input moves the receiver out,
  // so a run can be started only once.
  std::optional<tw::async::UnboundedReceiver<std::string>> input_rx;
  // Guards `out`, which the driver's tasks fill on runtime threads while the test thread reads it.
  std::mutex mu;
  std::vector<std::string> out;
  bool input_started = false;
  tw::async::TaskHandle<tw::Status> task;

  DriverRun() {
    auto [tx, rx] = tw::async::UnboundedQueue<std::string>::make();
    input = std::move(tx);
    input_rx.emplace(std::move(rx));
  }
  // The callbacks capture this object, so it must stay in place for as long as the driver can call
  // them.
  tm::SelftestOptions options() {
    tm::SelftestOptions o;
    o.write_line = [this](std::string_view line) {
      std::lock_guard lock(mu);
      out.emplace_back(line);
    };
    o.start_input = [this] {
      std::lock_guard lock(mu);
      input_started = true;
      return std::move(*input_rx);
    };
    // Shorter than the default of 500 ms, which each run that stops would otherwise wait out.
    o.stop_pause = 50ms;
    return o;
  }
  void start(tm::SelftestOptions o) { task = rt.spawn(tm::selftest(params(), vpn, std::move(o))); }
  void start() { start(options()); }
  // Blocks until the driver has ended; a failure of the task and an error returned by the driver
  // both come out as a failed status.
  tw::Status end() {
    auto r = task.wait();
    return r ? *r : tw::Status(tw::fail(r.error()));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu);
    return out;
  }
  // Polls until the line stands anywhere in the output. An earlier equal line satisfies it too, so
  // a test that waits for a second one has to use a different text or count.
  bool has(const std::string& line) {
    return eventually([&] {
      auto l = lines();
      return std::find(l.begin(), l.end(), line) != l.end();
    });
  }
  // The peer up to the start command, then connected.
  Peer& connect() {
    Peer& peer = links.peer(0);
    commands(peer, "start");
    peer.write(line_of(HelperEvent::State{tw_protocol::TunnelState::connected, std::nullopt}));
    // The driver takes its input only after this line, so commands sent from here on are served at
    // once.
    EXPECT_TRUE(has("CONNECTED\n"));
    return peer;
  }
  // Collects command names up to and including `last`, so comparing the result also shows that
  // nothing else was sent before it.
  static std::vector<std::string> commands(Peer& peer, std::string_view last) {
    std::vector<std::string> names;
    for (auto& c : peer.commands_until(last)) names.emplace_back(c.name());
    return names;
  }
};

TEST(Selftest, AnswersEveryCommandAndStopsAtTheEndOfInput) {
  DriverRun run;
  run.start();
  Peer& peer = run.links.peer(0);
  EXPECT_EQ(DriverRun::commands(peer, "start"), std::vector<std::string>{"start"});
  // Events before connected are waited out; input is not read before it.
  peer.write(line_of(HelperEvent::State{tw_protocol::TunnelState::probing, std::nullopt}));
  // Consumed by the wait for the connected state; the full comparison at the end would show a
  // "STATS 1 2" line if it were printed.
  peer.write(line_of(HelperEvent::Stats{1, 2, 3, 4}));
  peer.write(line_of(HelperEvent::State{tw_protocol::TunnelState::connected, std::nullopt}));
  ASSERT_TRUE(run.has("CONNECTED\n"));
  // Sent after CONNECTED so that it reaches the printer, which shows only the first two of the
  // four numbers.
  peer.write(line_of(HelperEvent::Stats{1000, 2000, 5, 6}));
  ASSERT_TRUE(run.has("STATS 1000 2000\n"));

  run.input.send(R"(routing {"direct_suffixes":["lan"]})");
  auto routed = peer.commands_until("update_routing");
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(std::get<tw_protocol::HelperCommand::UpdateRouting>(routed[0]).routing.direct_suffixes,
            std::vector<std::string>{"lan"});
  ASSERT_TRUE(run.has("ROUTED\n"));

  run.input.send("Stop");  // not a command: ignored
  run.input.send("nonsense words");
  run.input.send("ping two words");
  auto pinged = peer.commands_until("ping");
  // Everything after the first space is one host, so the two words are not split.
  EXPECT_EQ(std::get<tw_protocol::HelperCommand::Ping>(pinged.back()).hosts, std::vector<std::string>{"two words"});
  peer.write(line_of(HelperEvent::PingResult{{{"two words", 12}}}));
  ASSERT_TRUE(run.has("PING Some([PingEntry { host: \"two words\", ms: Some(12) }])\n"));
  run.input.send("ping");
  pinged = peer.commands_until("ping");
  // A ping with no space after it is still sent, with an empty host.
  EXPECT_EQ(std::get<tw_protocol::HelperCommand::Ping>(pinged.back()).hosts, std::vector<std::string>{""});
  peer.write(line_of(HelperEvent::PingResult{{{"", std::nullopt}}}));
  ASSERT_TRUE(run.has("PING Some([PingEntry { host: \"\", ms: None }])\n"));

  // Assigning an empty sender drops the real one, which closes the queue and makes the driver's
  // next receive fail.
  run.input = {};  // the end of input acts as stop
  EXPECT_EQ(DriverRun::commands(peer, "shutdown"), (std::vector<std::string>{"stop", "shutdown"}));
  EXPECT_TRUE(run.end());
  // Compares the whole output, so it also shows that the two ignored lines were answered with
  // nothing.
  EXPECT_EQ(run.lines(), (std::vector<std::string>{"PREPARED\n", "CONNECTED\n", "STATS 1000 2000\n", "ROUTED\n",
                                                   "PING Some([PingEntry { host: \"two words\", ms: Some(12) }])\n",
                                                   "PING Some([PingEntry { host: \"\", ms: None }])\n", "STOPPED\n"}));
}

TEST(Selftest, StopEndsTheRunWithALocalStoppedEvent) {
  DriverRun run;
  // Subscribed before the start, so the list checked at the end covers the whole run.
  auto rx = run.vpn.subscribe();
  run.start();
  Peer& peer = run.connect();
  run.input.send("stop");
  EXPECT_EQ(DriverRun::commands(peer, "shutdown"), (std::vector<std::string>{"stop", "shutdown"}));
  EXPECT_TRUE(run.end());
  EXPECT_EQ(run.lines().back(), "STOPPED\n");
  // The peer never reports a stopped state, so the second event is the one the driver sends
  // itself.
  EXPECT_EQ(drain(rx), (std::vector<std::string>{"connected None", "stopped None"}));
}

TEST(Selftest, APingWithoutAnAnswerWaitsAtMostItsLimitAndEndsWithTheLink) {
  DriverRun run;
  auto options = run.options();
  // Lets the first ping run into its timeout quickly instead of after the default 10 s.
  options.ping_limit = 200ms;
  run.start(options);
  Peer& peer = run.connect();
  run.input.send("ping quiet.example");
  peer.commands_until("ping");
  ASSERT_TRUE(run.has("PING Some([])\n"));  // as a ping that found nothing

  run.input.send("ping gone.example");
  peer.commands_until("ping");
  // The close has to be noticed within the 200 ms limit; a ping that times out first would print
  // Some([]) and not None.
  peer.close();
  ASSERT_TRUE(run.has("PING None\n"));
  // Without a link the ping is not sent and nothing is written.
  ASSERT_TRUE(eventually([&] { return !run.vpn.queue_command(tw_protocol::HelperCommand::Heartbeat{}); }));
  // The heartbeat being refused shows that the controller has let go of the link, so this ping
  // cannot be handed over.
  run.input.send("ping nowhere");
  run.input.send("stop");
  // The driver ignores whether stop and shutdown could be queued, so a run without a link still
  // ends well.
  EXPECT_TRUE(run.end());
  auto lines = run.lines();
  // One line belongs to "gone.example"; a second would mean that "nowhere" had been answered as
  // well.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "PING None\n"), 1);
  EXPECT_EQ(lines.back(), "STOPPED\n");
}

TEST(Selftest, FailuresEndTheRunWithTheirTexts) {
  // `script` plays the other side, and `out` is the complete expected output. A null `error` marks
  // a text that comes from the JSON parser, of which only a part is checked.
  struct Case {
    const char* name;
    std::function<void(DriverRun&)> script;
    const char* error;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {"denied", [](DriverRun& r) { r.links.fail_with(tv::PrepareError::denied()); }, "prepare: Denied", {}},
      {"failed", [](DriverRun& r) { r.links.fail_with(tv::PrepareError::failed("service busy")); },
       R"(prepare: Failed("service busy"))", {}},
      {"failed state",
       [](DriverRun& r) {
         Peer& peer = r.links.peer(0);
         peer.commands_until("start");
         peer.write(line_of(HelperEvent::State{tw_protocol::TunnelState::failed, "node unreachable"}));
       },
       R"(FAILED Some("node unreachable"))", {"PREPARED\n"}},
      {"failed state without detail",
       [](DriverRun& r) {
         Peer& peer = r.links.peer(0);
         peer.commands_until("start");
         peer.write(line_of(HelperEvent::State{tw_protocol::TunnelState::failed, std::nullopt}));
       },
       "FAILED None", {"PREPARED\n"}},
      {"silence", [](DriverRun&) {}, "deadline has elapsed", {"PREPARED\n"}},
      {"bad routing",
       [](DriverRun& r) {
         // The routing line is read only in the command loop, so this case has to get past
         // CONNECTED first.
         r.connect();
         r.input.send("routing {not json");
       },
       nullptr, {"PREPARED\n", "CONNECTED\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriverRun run;
    auto options = run.options();
    // The silent case waits this out in full, where the default would take 20 s. The other scripts
    // must deliver their state within it.
    options.event_limit = 300ms;
    // Prepare failures are set before the start so that the first attempt meets them. The other
    // scripts wait for commands or output of the driver, so they would get nowhere before it runs.
    if (std::string(c.name) == "denied" || std::string(c.name) == "failed") c.script(run);
    run.start(options);
    if (std::string(c.name) != "denied" && std::string(c.name) != "failed") c.script(run);
    auto end = run.end();
    ASSERT_FALSE(end);
    if (c.error) {
      EXPECT_EQ(end.error().report(), c.error);
    } else {
      EXPECT_NE(end.error().report().find("line 1"), std::string::npos) << end.error().report();
    }
    // No case lists STOPPED, because a run that fails returns before the stop sequence.
    EXPECT_EQ(run.lines(), c.out);
  }
}

}  // namespace
