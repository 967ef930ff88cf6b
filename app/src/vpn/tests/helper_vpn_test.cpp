// The real controller against a scripted privileged side over socket pairs: what goes out
// without a link, the heartbeat, the order of ad-block and start commands, ping waiters,
// link set-ups and the end of a link.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support.h"
#include "tw/testing/log_lines.h"
#include "vpn/helper_vpn.h"

namespace {

using namespace vpn_testing;
using tarnwell::vpn::HelperVpn;
using tarnwell::vpn::HelperVpnOptions;
using tarnwell::vpn::PrepareError;
using tw_protocol::HelperCommand;

// The tests here compare command names and not these values, which just fill the fields.
tw_protocol::StartParams params(std::string server = "node-1.example") {
  tw_protocol::StartParams p;
  p.server = std::move(server);
  p.uuid = "4f1c1e8a-0000-4000-8000-000000000001";
  p.sni = "www.example.com";
  p.public_key = "key";
  p.short_id = "ab";
  return p;
}

std::vector<std::string> names(const std::vector<HelperCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.emplace_back(c.name());
  return out;
}

// Members are built in the order of declaration, and vpn needs rt and links in its constructor, so
// it must stay last. It is also destroyed first, while the runtime it uses still exists.
struct Fixture {
  explicit Fixture(HelperVpnOptions options = {})
      : vpn(rt.handle(), "/nonexistent/helper-dir", links.set_up(), options) {}
  tw::testing::LogLines& log = fresh_log();
  tw::async::Runtime rt{{.workers = 2}};
  ScriptedLinks links;
  HelperVpn vpn;
};

TEST(HelperVpnNoLink, StartFailsOnceStopStillStopsAndNothingIsQueued) {
  Fixture f;
  // With nobody subscribed every broadcast is dropped and nothing fails.
  f.vpn.start(params());
  f.vpn.stop();

  // Subscribing after the first start and stop means that their events must not show up in the
  // drain below.
  auto rx = f.vpn.subscribe();
  f.vpn.set_adblock(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"ads.example"}));
  f.vpn.update_routing({});
  f.vpn.shutdown();
  // Without a link, a ping gives no receiver at all, rather than one that never answers.
  EXPECT_FALSE(f.vpn.ping({"a.example:443"}));
  EXPECT_FALSE(f.vpn.queue_command(HelperCommand::Heartbeat{}));
  EXPECT_EQ(drain(rx), std::vector<std::string>{});

  f.vpn.start(params());
  // The helpers print an event as its state and then its detail, as Some("...") or None.
  EXPECT_EQ(drain(rx), std::vector<std::string>{"failed Some(\"tunnel service not connected\")"});
  f.vpn.stop();
  EXPECT_EQ(drain(rx), std::vector<std::string>{"stopped None"});
  // A start never sets up a link by itself; that is left to ready().
  EXPECT_EQ(f.links.made(), 0u);
  EXPECT_EQ(f.log.take(), std::vector<std::string>{});
}

TEST(HelperVpnLink, TheFirstLineIsAHeartbeatAtOnce) {
  Fixture f;  // the real 2 s period: only the first tick may come this soon
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(ready(f.rt, f.vpn));
  // The limit is below the 2 s period, so a writer that waited one period before its first
  // heartbeat would fail here.
  auto first = f.links.peer(0).read_line(1500ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "{\"cmd\":\"heartbeat\"}");
  // The time counts from before ready(), so the set-up is part of it.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1500ms);
  EXPECT_EQ(f.log.take(), std::vector<std::string>{"INFO tunnel helper connected"});
}

TEST(HelperVpnLink, HeartbeatsKeepComingAtTheirPeriod) {
  // A short period lets five heartbeats pass quickly. The 2 s limit on each read leaves room for a
  // slow machine, so the test shows that they continue, not how exact they are.
  Fixture f({.heartbeat_period = 20ms});
  ASSERT_TRUE(ready(f.rt, f.vpn));
  for (int i = 0; i < 5; ++i) {
    auto line = f.links.peer(0).read_line(2s);
    ASSERT_TRUE(line) << "heartbeat " << i;
    EXPECT_EQ(*line, "{\"cmd\":\"heartbeat\"}");
  }
}

// Each step: "ready" (a new link; the previous one is closed by its peer first), "adblock"
// (set_adblock) or "start". The commands that each link received, heartbeats left out.
struct AdblockCase {
  const char* name;
  std::vector<std::string> steps;
  // One inner list for each "ready" step, in order.
  std::vector<std::vector<std::string>> per_link;
};

TEST(HelperVpnLink, AdblockListGoesOutOncePerLinkBeforeItsFirstStart) {
  // In the first case the list goes out when it is set, so both starts send just "start". In the
  // third, the second link knows nothing of the list, so its first start sends it again ahead of
  // "start" and its second start does not. In the fourth, the failed start must not mark the list
  // as sent. Each case needs at least one "ready", since the final collect reads from link number
  // `links - 1`.
  const std::vector<AdblockCase> cases = {
      {"set while up: start sends only start", {"ready", "adblock", "start", "start"},
       {{"set_adblock", "start", "start"}}},
      {"set with no link: the first start after ready sends it", {"adblock", "ready", "start", "start"},
       {{"set_adblock", "start", "start"}}},
      {"a new link gets the stored list again", {"ready", "adblock", "start", "ready", "start", "start"},
       {{"set_adblock", "start"}, {"set_adblock", "start", "start"}}},
      {"a start without a link does not use up the list", {"adblock", "start", "ready", "start"},
       {{"set_adblock", "start"}}},
      {"no list, no set_adblock", {"ready", "start", "start"}, {{"start", "start"}}},
  };
  const std::vector<std::string> list{"ads.example", "tracker.example"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto rx = f.vpn.subscribe();
    std::vector<std::vector<std::string>> seen;
    std::size_t links = 0;
    // Reads what the current link received, up to a shutdown queued as a marker.
    auto collect = [&] {
      // Commands keep their order in the queue, so when the marker arrives, everything queued
      // before it has arrived too. commands_until includes the marker as its last element, which
      // is then dropped.
      f.vpn.shutdown();
      auto commands = f.links.peer(links - 1).commands_until("shutdown");
      commands.pop_back();
      for (const auto& command : commands) {
        // The comparison at the end sees names alone, so the domains are checked here.
        if (auto* set = std::get_if<HelperCommand::SetAdblock>(&command)) {
          EXPECT_EQ(set->domains, list);
        }
      }
      seen.push_back(names(commands));
    };
    for (const auto& step : c.steps) {
      if (step == "ready") {
        if (links > 0) {
          // Must come before the close, as the marker can't get through on a closed link.
          collect();
          f.links.peer(links - 1).close();
          // Waits until the reader has noticed the end. Without this, ready() could still find the
          // old link live and set up no new one.
          ASSERT_EQ(next_events(f.rt, rx, 1), std::vector<std::string>{"failed Some(\"tunnel service exited\")"});
        }
        ASSERT_TRUE(ready(f.rt, f.vpn));
        ++links;
      } else if (step == "adblock") {
        f.vpn.set_adblock(std::make_shared<const std::vector<std::string>>(list));
      } else {
        f.vpn.start(params());
      }
    }
    // The last link has no later "ready" step to collect it.
    collect();
    EXPECT_EQ(seen, c.per_link);
  }
}

TEST(HelperVpnLink, StateStatsAndTrafficEventsPassStoppedDoesNot) {
  Fixture f;
  auto rx = f.vpn.subscribe();
  ASSERT_TRUE(ready(f.rt, f.vpn));
  Peer& peer = f.links.peer(0);
  // Of these twelve lines six become events. The hello, the successful result and both stopped
  // states leave no trace, and the two failed results go to the log alone.
  peer.write(
      "{\"evt\":\"hello\",\"token\":\"t\",\"version\":1,\"pid\":7,\"app_version\":\"0.4.21\"}\n"
      "{\"evt\":\"result\",\"cmd\":\"start\",\"ok\":true,\"error\":null}\n"
      "{\"evt\":\"state\",\"state\":\"probing\",\"detail\":null}\n"
      "{\"evt\":\"state\",\"state\":\"stopped\",\"detail\":null}\n"
      "{\"evt\":\"state\",\"state\":\"stopped\",\"detail\":\"session ended\"}\n"
      "{\"evt\":\"state\",\"state\":\"connected\",\"detail\":\"203.0.113.7\"}\n"
      "{\"evt\":\"state\",\"state\":\"failed\",\"detail\":\"other-vpn:12\"}\n"
      "{\"evt\":\"traffic_taken\",\"if_index\":12}\n"
      "{\"evt\":\"traffic_taken\",\"if_index\":null}\n"
      "{\"evt\":\"result\",\"cmd\":\"start\",\"ok\":false,\"error\":\"bad sni\"}\n"
      "{\"evt\":\"result\",\"cmd\":\"stop\",\"ok\":false,\"error\":null}\n"
      "{\"evt\":\"stats\",\"rx_bytes\":1,\"tx_bytes\":2,\"rx_bps\":3,\"tx_bps\":4}\n");
  EXPECT_EQ(next_events(f.rt, rx, 6),
            (std::vector<std::string>{"probing None", "connected Some(\"203.0.113.7\")", "failed Some(\"other-vpn:12\")",
                                      "traffic_taken Some(12)", "traffic_taken None", "stats 1 2 3 4"}));
  // The statistics were the last line written and lines are handled in order, so nothing from the
  // earlier ones can still be on its way.
  EXPECT_EQ(drain(rx), std::vector<std::string>{});
  // A rejection without an error text is logged as None.
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"INFO tunnel helper connected",
                                                    "WARN helper rejected start: Some(\"bad sni\")",
                                                    "WARN helper rejected stop: None"}));
}

TEST(HelperVpnLink, ASecondPingReplacesTheWaiter) {
  Fixture f;
  auto rx = f.vpn.subscribe();
  ASSERT_TRUE(ready(f.rt, f.vpn));
  auto first = f.vpn.ping({"a.example:443"});
  auto second = f.vpn.ping({"b.example:443", "c.example:443"});
  ASSERT_TRUE(first && second);
  // The first receiver closes as soon as its sender is replaced, before the peer has answered
  // anything.
  auto closed = recv_within(f.rt, *first);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), tw::async::Errc::closed);

  Peer& peer = f.links.peer(0);
  // Replacing the waiter doesn't withdraw the first command: both pings reach the peer, in order.
  // The size of 1 shows that no other command came with either.
  auto pings = peer.commands_until("ping");
  auto more = peer.commands_until("ping");
  ASSERT_EQ(pings.size(), 1u);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(std::get<HelperCommand::Ping>(pings[0]).hosts, std::vector<std::string>{"a.example:443"});
  EXPECT_EQ(std::get<HelperCommand::Ping>(more[0]).hosts,
            (std::vector<std::string>{"b.example:443", "c.example:443"}));

  // A result carries no request number, so it goes to whichever waiter is stored, here the second.
  // A null time becomes an empty optional.
  peer.write("{\"evt\":\"ping_result\",\"results\":[{\"host\":\"b.example:443\",\"ms\":12},"
             "{\"host\":\"c.example:443\",\"ms\":null}]}\n");
  auto answer = recv_within(f.rt, *second);
  ASSERT_TRUE(answer) << answer.error().report();
  EXPECT_EQ(*answer, (tarnwell::vpn::PingAnswer{{"b.example:443", 12}, {"c.example:443", std::nullopt}}));

  // A result nobody waits for is dropped and never broadcast.
  peer.write("{\"evt\":\"ping_result\",\"results\":[]}\n"
             "{\"evt\":\"stats\",\"rx_bytes\":0,\"tx_bytes\":0,\"rx_bps\":0,\"tx_bps\":0}\n");
  // The statistics follow the unclaimed result on the same stream, so their arrival shows that the
  // reader has passed it and the link still works.
  EXPECT_EQ(next_events(f.rt, rx, 1), std::vector<std::string>{"stats 0 0 0 0"});
  EXPECT_EQ(drain(rx), std::vector<std::string>{});
}

TEST(HelperVpnLink, ALiveLinkIsSetUpOnceAndFailuresPassThrough) {
  Fixture f;
  // The scripted set-up fails until told otherwise, and ready() must hand each error on unchanged.
  f.links.fail_with(PrepareError::denied());
  auto denied = ready(f.rt, f.vpn);
  ASSERT_FALSE(denied);
  EXPECT_EQ(fmt::format("{}", denied.error()), "Denied");
  f.links.fail_with(PrepareError::failed("timed out waiting for the tunnel helper"));
  auto failed = ready(f.rt, f.vpn);
  ASSERT_FALSE(failed);
  EXPECT_EQ(fmt::format("{}", failed.error()), "Failed(\"timed out waiting for the tunnel helper\")");

  f.links.fail_with(std::nullopt);
  // Two at once: the second waits for the first set-up and finds its link live.
  auto one = f.vpn.ready();
  auto two = f.vpn.ready();
  auto a = recv_within(f.rt, one);
  auto b = recv_within(f.rt, two);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a);
  EXPECT_TRUE(*b);
  // A third call, now with the link already live, must succeed without another set-up.
  EXPECT_TRUE(ready(f.rt, f.vpn));
  // One link for three successful calls; the two failed set-ups are not counted.
  EXPECT_EQ(f.links.made(), 1u);
  EXPECT_EQ(f.log.take(), std::vector<std::string>{"INFO tunnel helper connected"});
}

TEST(HelperVpnLink, AClosedPeerFailsTheTunnelWithOneWarningAndTheNextReadyRebuilds) {
  Fixture f;
  auto rx = f.vpn.subscribe();
  ASSERT_TRUE(ready(f.rt, f.vpn));
  // Once the first heartbeat is through, the writer sits idle and the reader sees the end first.
  ASSERT_TRUE(f.links.peer(0).read_line());
  f.links.peer(0).close();
  // The failure is announced by the reader alone, which is why a single event is expected.
  EXPECT_EQ(next_events(f.rt, rx, 1), std::vector<std::string>{"failed Some(\"tunnel service exited\")"});
  // The writer fails at its next write; from then on nothing can be queued.
  f.vpn.update_routing({});
  // A write to a closed peer may still succeed at first, so this polls. Each probe that is
  // accepted also queues another heartbeat, giving the writer one more write to fail on.
  EXPECT_TRUE(eventually([&] { return !f.vpn.queue_command(HelperCommand::Heartbeat{}); }));
  // The writer's own end must not be broadcast as a second failure.
  EXPECT_EQ(drain(rx), std::vector<std::string>{});
  // The reader warns when it is the one that clears `alive`; the writer, ending later, clears it
  // without a message.
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"INFO tunnel helper connected",
                                                    "WARN tunnel helper connection closed"}));

  // The dead link no longer counts as live, so this call sets up a second one.
  ASSERT_TRUE(ready(f.rt, f.vpn));
  EXPECT_EQ(f.links.made(), 2u);
  f.vpn.start(params());
  auto commands = f.links.peer(1).commands_until("start");
  // No ad-block list was ever stored, so the new link's first start goes out alone.
  EXPECT_EQ(names(commands), std::vector<std::string>{"start"});
}

// Only a Unix socket fails our writes while our reads go on when the peer stops reading;
// the loopback TCP pair of the Windows build keeps taking bytes.
#ifndef _WIN32
TEST(HelperVpnLink, AfterTheWriterFailedTheEndIsReportedWithoutAWarning) {
  // The short period makes the writer attempt a write soon after the peer stops reading, instead
  // of up to 2 s later.
  Fixture f({.heartbeat_period = 20ms});
  auto rx = f.vpn.subscribe();
  ASSERT_TRUE(ready(f.rt, f.vpn));
  Peer& peer = f.links.peer(0);
  peer.shutdown_reading();  // our writes now fail; our reads go on
  // Once queueing fails, the writer has cleared `alive`. The peer must not close before that, or
  // the reader could clear it first and log the warning.
  ASSERT_TRUE(eventually([&] { return !f.vpn.queue_command(HelperCommand::Heartbeat{}); }));
  peer.write("{\"evt\":\"state\",\"state\":\"connected\",\"detail\":null}\n");
  // The reader doesn't depend on the writer: events still pass after our sending side has failed.
  EXPECT_EQ(next_events(f.rt, rx, 1), std::vector<std::string>{"connected None"});
  peer.close();
  // The loss is still broadcast, although `alive` was already false; that flag decides just the
  // warning.
  EXPECT_EQ(next_events(f.rt, rx, 1), std::vector<std::string>{"failed Some(\"tunnel service exited\")"});
  EXPECT_EQ(f.log.take(), std::vector<std::string>{"INFO tunnel helper connected"});
}
#endif

TEST(HelperVpnLink, DroppingTheControllerEndsTheWriterAndClosesOurSendingSide) {
  // No Fixture here, because the controller has to be destroyed while the runtime and the peer
  // live on.
  fresh_log();
  tw::async::Runtime rt({.workers = 2});
  ScriptedLinks links;
  {
    HelperVpn vpn(rt.handle(), "/nonexistent", links.set_up());
    ASSERT_TRUE(ready(rt, vpn));
    vpn.stop();
    // Reading the stop back shows that the writer was running and had sent what was queued before
    // the controller goes.
    EXPECT_EQ(names(links.peer(0).commands_until("stop")), std::vector<std::string>{"stop"});
  }
  // Destroying the controller drops the last command sender, so the writer's receive comes back
  // empty, its loop ends and it shuts down the sending direction. The peer sees that as the end of
  // its stream, without having closed anything itself.
  EXPECT_TRUE(links.peer(0).reads_end());
}

}  // namespace
