// The bridge's contract with the engine: callbacks, TCP and UDP operations, teardown.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tw_lwip/sys.h"
#include "tw_lwip/testkit/harness.h"
#include "tw_lwip/testkit/log_capture.h"
#include "tw_lwip/testkit/lwip_state.h"

namespace {

using namespace tw_lwip_sys::testkit;
using tw::log::Level;

const Endpoint server = ep("203.0.113.7", 443);

Bytes filled(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

std::vector<Parsed> to_client(const std::vector<Parsed>& out, const Endpoint& client) {
  std::vector<Parsed> r;
  for (const auto& p : out) {
    if (p.is_tcp() && p.destination() == client) r.push_back(p);
  }
  return r;
}

TEST(BridgeAccept, NullFromAcceptResetsTheClientRightAfterItsHandshake) {
  LogCapture logs;
  BridgeHarness h;
  h.on_accept = [](const Accepted&) -> void* { return nullptr; };
  TcpClient client(h, ep("10.8.0.2", 50000), server);
  ASSERT_TRUE(client.syn());
  client.send(tcp_flag::ack);

  ASSERT_EQ(h.accepted.size(), 1u);
  auto out = h.take_transport_output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(tcp_flag::rst));
  EXPECT_EQ(out[0].destination(), client.client());
  EXPECT_TRUE(active_pcbs().empty());

  auto refusal = logs.matching("[Bridge] tcp_accept_cb: engine returned no connection, aborting pcb");
  ASSERT_EQ(refusal.size(), 1u);
  EXPECT_EQ(refusal[0].level, Level::Debug);
  EXPECT_EQ(refusal[0].target, "lwip");
}

TEST(BridgeAccept, ASynFindingNoFreePcbIsLoggedOnceAMinuteAndLeftForTheClientToRetry) {
  // Whatever an earlier test on this thread left of the minute's record is over.
  const auto start = std::chrono::steady_clock::now();
  tw_lwip_sys::flush_held_logs(start + std::chrono::hours(1));
  LogCapture logs;
  BridgeHarness h;
  std::vector<TcpClient> clients;
  for (int i = 0; i < 512; ++i) {
    clients.emplace_back(h, ep("10.8.0.2", static_cast<std::uint16_t>(10000 + i)), server);
    ASSERT_TRUE(clients.back().syn()) << i;
  }
  // The client retries its SYN, and others try too: one line for all of them.
  for (int i = 0; i < 5; ++i) {
    TcpClient late(h, ep("10.8.0.3", static_cast<std::uint16_t>(40000 + i % 2)), server);
    EXPECT_FALSE(late.syn());
  }
  auto refused = logs.matching("[Bridge] tcp_accept_cb: no accept fn or no pcb");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, Level::Error);
  tw_lwip_sys::flush_held_logs(start + std::chrono::seconds(30));
  EXPECT_TRUE(logs.matching("[Bridge] tcp_accept_cb: 4 more connection(s) refused in the last minute").empty());
  tw_lwip_sys::flush_held_logs(std::chrono::steady_clock::now() + std::chrono::seconds(61));
  auto counted = logs.matching("[Bridge] tcp_accept_cb: 4 more connection(s) refused in the last minute");
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].level, Level::Error);

  // One half-open connection goes away; the retried SYN finds its PCB.
  clients.front().send(tcp_flag::rst);
  TcpClient retry(h, ep("10.8.0.3", 40000), server);
  EXPECT_TRUE(retry.syn());
  tw_lwip_sys::flush_held_logs(std::chrono::steady_clock::now() + std::chrono::hours(1));
}

TEST(BridgeRecv, DataAndTheClientsCloseReachTheEngine) {
  struct Case {
    const char* name;
    std::size_t size;  // above the pool's buffer size the pbuf is a chain
    bool heap_full;    // lwIP's heap has nothing left to flatten a chain into
  };
  for (const Case& c : {Case{"single pbuf", 100, false}, Case{"chain", 4000, false},
                        Case{"chain, lwIP heap full", 4000, true}}) {
    SCOPED_TRACE(c.name);
    BridgeHarness h;
    TcpClient client(h, ep("10.8.0.2", 50000), server);
    auto accepted = client.connect();
    ASSERT_TRUE(accepted);
    std::optional<HeapDrain> drained;
    if (c.heap_full) drained.emplace();
    const Bytes data = filled(c.size);
    client.send(tcp_flag::ack | tcp_flag::psh, data);
    client.send(tcp_flag::fin | tcp_flag::ack);

    ASSERT_EQ(h.received.size(), 2u);
    EXPECT_EQ(h.received[0].conn, accepted->conn);
    ASSERT_TRUE(h.received[0].data);
    EXPECT_EQ(*h.received[0].data, data);
    EXPECT_EQ(h.received[1].conn, accepted->conn);
    EXPECT_FALSE(h.received[1].data) << "no data: the client closed its side";
  }
}

// One connection's out-of-order queue holds every buffer of the pbuf pool (512); another
// connection's segment still gets in: the hoarder's queue is given back first.
TEST(BridgeRecv, OneConnectionsOutOfOrderQueueCannotStarveTheOthers) {
  BridgeHarness h;
  TcpClient hoarder(h, ep("10.8.0.2", 50000), server, 1000);
  TcpClient other(h, ep("10.8.0.2", 50001), server, 9000);
  ASSERT_TRUE(hoarder.connect());
  ASSERT_TRUE(other.connect());
  // Segments past a hole of 100 bytes: each stays queued in its pool buffer.
  const Bytes piece = filled(100);
  for (std::uint32_t i = 0; i < 600; ++i) {
    h.input(build_tcp({hoarder.client(), server, hoarder.seq() + 100 + i * 100, hoarder.server_next(),
                       tcp_flag::ack, 65535, {}, piece}));
  }
  (void)h.take_output();
  h.received.clear();

  other.send(tcp_flag::ack | tcp_flag::psh, piece);
  ASSERT_EQ(h.received.size(), 1u);
  ASSERT_TRUE(h.received[0].data);
  EXPECT_EQ(*h.received[0].data, piece);
}

// bridge_input says what became of each packet, so that the engine can count the lost ones
// by cause.
TEST(BridgeInput, TellsTakenFromRefusedFromNoPoolBuffer) {
  BridgeHarness h;
  const Bytes datagram = build_udp({ep("10.8.0.2", 5000), ep("198.51.100.9", 53), Bytes(8, 7)});
  Bytes short_v4 = datagram;
  short_v4.resize(19);
  Bytes bad_version = datagram;
  bad_version[0] = 0x55;
  struct Case {
    const char* name;
    Bytes packet;
    int expected;
  };
  const Case cases[] = {
      {"udp datagram", datagram, BRIDGE_INPUT_TAKEN},
      {"ipv4 shorter than its header", short_v4, BRIDGE_INPUT_REFUSED},
      {"version 5", bad_version, BRIDGE_INPUT_REFUSED},
      {"ipv6 shorter than its header", Bytes(39, 0x60), BRIDGE_INPUT_REFUSED},
  };
  for (const auto& c : cases) EXPECT_EQ(h.input(c.packet), c.expected) << c.name;
  {
    PoolDrain drained;
    EXPECT_EQ(h.input(datagram), BRIDGE_INPUT_NO_PBUF);
  }
  EXPECT_EQ(h.input(datagram), BRIDGE_INPUT_TAKEN);
}

TEST(BridgeRecv, TheWindowReopensOnlyWhenTheEngineSaysSo) {
  BridgeHarness h;
  TcpClient client(h, ep("10.8.0.2", 50000), server);
  auto accepted = client.connect();
  ASSERT_TRUE(accepted);
  // Two segments: the second one is acknowledged at once (no delayed ACK for two).
  client.send(tcp_flag::ack, filled(3000));
  client.send(tcp_flag::ack, filled(3000));
  auto acks = to_client(h.take_transport_output(), client.client());
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ(acks.back().ack, client.seq());
  EXPECT_EQ(acks.back().window, (174080 - 6000) >> 7) << "window scale 7, data not consumed";

  bridge_tcp_recved(accepted->pcb, 6000);
  auto update = to_client(h.take_transport_output(), client.client());
  ASSERT_EQ(update.size(), 1u);
  EXPECT_EQ(update[0].window, 174080 >> 7);
}

TEST(BridgeRecv, AbortInsideRecvEndsTheConnectionWithoutLwipTouchingIt) {
  BridgeHarness h;
  h.on_recv = [&h](const Received&) { bridge_tcp_abort(h.accepted.back().pcb); };
  TcpClient client(h, ep("10.8.0.2", 50000), server);
  ASSERT_TRUE(client.connect());
  h.take_output();

  // Data and FIN in one segment: had the callback returned ERR_OK, lwIP would go on to
  // process the FIN and acknowledge it on the freed PCB.
  client.send(tcp_flag::ack | tcp_flag::psh | tcp_flag::fin, {'h', 'i'});
  auto out = h.take_transport_output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(tcp_flag::rst));
  EXPECT_EQ(h.received.size(), 1u) << "the FIN is not delivered after the abort";
  EXPECT_TRUE(h.failed.empty()) << "the engine detached itself; no err callback";
  EXPECT_TRUE(active_pcbs().empty());

  // The client's next segment belongs to no connection any more.
  h.on_recv = nullptr;
  client.send(tcp_flag::ack, {'x'});
  out = h.take_transport_output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(tcp_flag::rst));
  EXPECT_EQ(h.received.size(), 1u);
}

TEST(BridgeSend, WrittenDataLeavesAndItsAcknowledgementIsReported) {
  BridgeHarness h;
  TcpClient client(h, ep("10.8.0.2", 50000), server);
  auto accepted = client.connect();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(bridge_tcp_sndbuf(accepted->pcb), 174080u);

  const Bytes reply = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  ASSERT_EQ(bridge_tcp_write(accepted->pcb, reply.data(), static_cast<std::uint32_t>(reply.size())),
            BRIDGE_ERR_OK);
  EXPECT_EQ(bridge_tcp_sndbuf(accepted->pcb), 174080u - reply.size());
  ASSERT_EQ(bridge_tcp_output(accepted->pcb), BRIDGE_ERR_OK);
  auto out = to_client(h.take_transport_output(), client.client());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].source(), server);
  EXPECT_EQ(out[0].payload, reply);
  EXPECT_TRUE(out[0].l4_checksum_ok);
  EXPECT_TRUE(h.acked.empty());

  client.ack_all(out);
  ASSERT_EQ(h.acked.size(), 1u);
  EXPECT_EQ(h.acked[0].conn, accepted->conn);
  EXPECT_EQ(h.acked[0].len, reply.size());
  EXPECT_EQ(bridge_tcp_sndbuf(accepted->pcb), 174080u);
}

TEST(BridgeSend, SegmentsKeepToTheSmallerOfBothMss) {
  struct Case {
    const char* name;
    Bytes syn_options;
    std::size_t segment;
  };
  const Case cases[] = {
      {"client MSS 1460", typical_syn_options(), 1360},
      {"client MSS 536", {2, 4, 0x02, 0x18}, 536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeHarness h;
    TcpClient client(h, ep("10.8.0.2", 50000), server);
    client.syn_options = c.syn_options;
    auto accepted = client.connect();
    ASSERT_TRUE(accepted);
    const Bytes data = filled(4000);
    ASSERT_EQ(bridge_tcp_write(accepted->pcb, data.data(), 4000), BRIDGE_ERR_OK);
    bridge_tcp_output(accepted->pcb);
    // The congestion window lets a few segments out at a time: acknowledge and repeat.
    Bytes joined;
    for (int round = 0; round < 10 && joined.size() < data.size(); ++round) {
      auto segments = to_client(h.take_transport_output(), client.client());
      for (const auto& p : segments) {
        EXPECT_LE(p.payload.size(), c.segment);
        joined.insert(joined.end(), p.payload.begin(), p.payload.end());
      }
      client.ack_all(segments);
    }
    EXPECT_EQ(joined, data);
  }
}

TEST(BridgeSend, WriteFailuresAreLoggedByKind) {
  LogCapture logs;
  BridgeHarness h;
  TcpClient client(h, ep("10.8.0.2", 50000), server);
  auto accepted = client.connect();
  ASSERT_TRUE(accepted);
  const Bytes chunk = filled(65535);

  // The send buffer holds 174,080 bytes: the third chunk does not fit.
  EXPECT_EQ(bridge_tcp_write(accepted->pcb, chunk.data(), 65535), BRIDGE_ERR_OK);
  EXPECT_EQ(bridge_tcp_write(accepted->pcb, chunk.data(), 65535), BRIDGE_ERR_OK);
  EXPECT_EQ(bridge_tcp_write(accepted->pcb, chunk.data(), 65535), BRIDGE_ERR_MEM);
  auto full = logs.matching("[Bridge] tcp_write: err=-1 len=65535 sndbuf=43010");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].level, Level::Debug);

  EXPECT_EQ(bridge_tcp_write(accepted->pcb, nullptr, 10), -16);  // ERR_ARG
  auto invalid = logs.matching("[Bridge] tcp_write: err=-16 len=10 sndbuf=43010");
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_EQ(invalid[0].level, Level::Error);
}

TEST(BridgeClose, CloseSendsFinAndDetachesTheEngine) {
  BridgeHarness h;
  TcpClient client(h, ep("10.8.0.2", 50000), server);
  auto accepted = client.connect();
  ASSERT_TRUE(accepted);
  bridge_tcp_close(accepted->pcb);
  auto out = to_client(h.take_transport_output(), client.client());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(tcp_flag::fin | tcp_flag::ack));

  // The client's data and reset after the close never reach the engine.
  client.ack_all(out);
  client.send(tcp_flag::ack | tcp_flag::psh, {'l', 'a', 't', 'e'});
  client.send(tcp_flag::rst);
  EXPECT_TRUE(h.received.empty());
  EXPECT_TRUE(h.failed.empty());
  EXPECT_TRUE(h.acked.empty());
}

TEST(BridgeUdp, ReplyLeavesFromTheDestinationTheApplicationUsed) {
  struct Case {
    const char* name;
    Endpoint app, service;
  };
  const Case cases[] = {
      {"ipv4", ep("10.8.0.2", 40000), ep("198.51.100.9", 53)},
      {"ipv6", ep("fd00:7477::2", 40000), ep("2001:db8::53", 53)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeHarness h;
    h.input(build_udp({c.app, c.service, {'q'}}));
    ASSERT_EQ(h.datagrams.size(), 1u);
    EXPECT_EQ(h.datagrams[0].src, c.app);
    EXPECT_EQ(h.datagrams[0].dst, c.service);

    const Bytes answer = {'a', 'n', 's', 'w', 'e', 'r'};
    const auto& d = h.datagrams[0];
    bridge_udp_sendto(d.dst.ip.bytes.data(), d.dst.port, d.src.ip.bytes.data(), d.src.port,
                      d.is_ipv6 ? 1 : 0, answer.data(), static_cast<std::int32_t>(answer.size()));
    auto out = h.take_output();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].is_udp());
    EXPECT_EQ(out[0].source(), c.service);
    EXPECT_EQ(out[0].destination(), c.app);
    EXPECT_EQ(out[0].payload, answer);
    EXPECT_TRUE(out[0].ip_checksum_ok);
    EXPECT_TRUE(out[0].l4_checksum_ok);
    EXPECT_EQ(census().udp_pcbs, 2) << "the sending PCB is gone again";
  }
}

TEST(BridgeUdp, ChainedDatagramReachesTheEngineWhole) {
  BridgeHarness h;
  const Bytes payload = filled(3000);
  h.input(build_udp({ep("10.8.0.2", 40000), ep("198.51.100.9", 9999), payload}));
  ASSERT_EQ(h.datagrams.size(), 1u);
  EXPECT_EQ(h.datagrams[0].payload, payload);
}

TEST(BridgeUdp, DatagramWithoutARecordedDestinationIsNotGivenAnOldOne) {
  BridgeHarness h;
  h.input(build_udp({ep("10.8.0.2", 40000), ep("198.51.100.9", 53), {'q'}}));
  ASSERT_EQ(h.datagrams.size(), 1u);
  // lwIP walks the hop-by-hop header to the UDP datagram; the bridge's record does not,
  // so the datagram has no known destination and must not inherit the previous one.
  const Endpoint src = ep("fd00:7477::2", 40001);
  const Endpoint dst = ep("2001:db8::53", 5353);
  h.input(build_ipv6_hop_by_hop(src.ip, dst.ip, proto_udp, udp_bytes({src, dst, {'z'}})));
  EXPECT_EQ(h.datagrams.size(), 1u);
}

std::vector<Accepted> connect_clients(BridgeHarness& h, int n) {
  std::vector<Accepted> out;
  for (int i = 0; i < n; ++i) {
    TcpClient client(h, ep("10.8.0.2", static_cast<std::uint16_t>(50000 + i)), server);
    auto a = client.connect();
    if (a) out.push_back(*a);
  }
  return out;
}

TEST(BridgeLifecycle, ShutdownAbortsEachConnectionOnceAndFreesEverything) {
  BridgeHarness h;
  auto live = connect_clients(h, 2);
  ASSERT_EQ(live.size(), 2u);
  TcpClient half_open(h, ep("10.8.0.2", 50100), server);
  ASSERT_TRUE(half_open.syn());
  h.take_output();

  bridge_shutdown();
  ASSERT_EQ(h.failed.size(), 2u);
  for (const auto& a : live) {
    const auto it = std::find_if(h.failed.begin(), h.failed.end(),
                                 [&](const Failed& f) { return f.conn == a.conn; });
    ASSERT_NE(it, h.failed.end());
    EXPECT_EQ(it->err, BRIDGE_ERR_ABRT);
  }
  auto out = h.take_transport_output();
  for (const auto& a : live) {
    EXPECT_EQ(std::count_if(out.begin(), out.end(),
                            [&](const Parsed& p) {
                              return p.has(tcp_flag::rst) && p.destination() == a.remote;
                            }),
              1);
  }
  EXPECT_EQ(census(), (Census{0, 0, 0, 0, 0}));
  EXPECT_TRUE(memory_in_use().empty()) << memory_in_use().front();

  bridge_shutdown();
  EXPECT_EQ(h.failed.size(), 2u);
  EXPECT_TRUE(h.take_output().empty());
}

TEST(BridgeLifecycle, InitOnARunningStackTearsItDownSilently) {
  LogCapture logs;
  BridgeHarness h;
  ASSERT_EQ(connect_clients(h, 2).size(), 2u);

  bridge_init();
  EXPECT_EQ(logs.matching("[Bridge] init: previous stack still up \xE2\x80\x94 tearing it down first").size(),
            1u);
  EXPECT_TRUE(h.failed.empty());
  EXPECT_EQ(census(), (Census{1, 2, 0, 0, 2}));
}

TEST(BridgeLifecycle, ARestartForgetsTheOldStacksTimers) {
  // A live connection keeps lwIP's TCP timer (250 ms) pending; the new stack starts
  // with its ND6 timer (1 s) alone.
  for (bool through_shutdown : {true, false}) {
    SCOPED_TRACE(through_shutdown ? "shutdown, reset and init" : "init over a running stack");
    BridgeHarness h;
    ASSERT_EQ(connect_clients(h, 1).size(), 1u);
    ASSERT_LE(next_timeout_ms(), 250u);
    if (through_shutdown) {
      bridge_shutdown();
      bridge_reset_timeouts();
    }
    const std::uint32_t before_init = sys_now();
    bridge_init();
    const std::uint32_t left = next_timeout_ms();
    // A stall after init shrinks what is left of the ND6 second; adding the time taken
    // keeps a busy machine from failing, while a surviving TCP timer sums to 250 ms at most.
    const std::uint32_t taken = sys_now() - before_init;
    EXPECT_GT(left + taken, 500u);
    EXPECT_LE(left, 1000u);
  }
}

TEST(BridgeLifecycle, TimersRunAfterARestart) {
  // Restarts leave lwIP's timeout list pointing into re-initialised pools unless it is
  // forgotten first; a live connection also leaves the TCP timer marked as running.
  for (const char* restart : {"shutdown and init", "init over a running stack"}) {
    SCOPED_TRACE(restart);
    BridgeHarness h;
    ASSERT_EQ(connect_clients(h, 1).size(), 1u);
    if (std::string(restart) == "shutdown and init") {
      bridge_shutdown();
      bridge_reset_timeouts();
    }
    bridge_init();
    h.take_output();

    // A single data segment is acknowledged only by the TCP timer (delayed ACK).
    TcpClient client(h, ep("10.8.0.2", 51000), server);
    ASSERT_TRUE(client.connect());
    client.send(tcp_flag::ack | tcp_flag::psh, {'d'});
    EXPECT_TRUE(to_client(h.take_transport_output(), client.client()).empty());
    std::vector<Parsed> acks;
    // The timer is due after 250 ms; a busy machine may take longer to run it.
    for (int i = 0; i < 100 && acks.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      bridge_check_timeouts();
      acks = to_client(h.take_transport_output(), client.client());
    }
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].ack, client.seq());
  }
}

}  // namespace
