// lwIP with the catch-all input: every destination is accepted on the tun interface
// and reaches the engine with the address and port the application used.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tw_lwip/testkit/harness.h"
#include "tw_lwip/testkit/lwip_state.h"

namespace {

using namespace tw_lwip_sys::testkit;

// Feeds hand-built packets into a BridgeHarness and checks three things: what the engine's
// callbacks recorded, what lwIP sent back, and which PCBs exist afterwards. The table-driven tests
// build a new harness for each row, so no connection or datagram carries over between rows. Taking
// the output also empties it, so a test takes the packets of one step before it starts the next,
// and a later count covers that later step alone.
constexpr int syn_rcvd = 3;  // lwIP's tcp_state

struct SynCase {
  const char* name;
  Endpoint client;
  Endpoint server;
};

TEST(CatchAllInput, SynIsAnsweredFromTheAddressItWasSentTo) {
  const SynCase cases[] = {
      {"ipv4", ep("10.8.0.2", 50000), ep("203.0.113.7", 443)},
      {"ipv6", ep("fd00:7477::2", 50000), ep("2001:db8::1", 443)},
      {"ipv4 port 0", ep("10.8.0.2", 50001), ep("203.0.113.7", 0)},
      {"ipv4 high port", ep("10.8.0.2", 50002), ep("198.51.100.20", 65535)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeHarness h;
    TcpClient client(h, c.client, c.server, 1000);
    // Sends the SYN and yields the SYN|ACK, or nothing if none came back, which other tests use to
    // show that a destination is refused.
    auto synack = client.syn();
    ASSERT_TRUE(synack);
    EXPECT_EQ(synack->flags, tcp_flag::syn | tcp_flag::ack);
    EXPECT_EQ(synack->source(), c.server);
    EXPECT_EQ(synack->destination(), c.client);
    // A SYN occupies one sequence number, so the initial 1000 is acknowledged as 1001.
    EXPECT_EQ(synack->ack, 1001u);
    EXPECT_TRUE(synack->ip_checksum_ok);
    EXPECT_TRUE(synack->l4_checksum_ok);
    EXPECT_EQ(h.raw_output_ipv6.back(), c.server.ip.v6);

    // This snapshot is taken while the connection is half open; its PCB pointer is compared below
    // with the one given to accept, proving that the handshake completes on the same PCB.
    auto pcbs = active_pcbs();
    ASSERT_EQ(pcbs.size(), 1u);
    EXPECT_EQ(pcbs[0].local, c.server);
    EXPECT_EQ(pcbs[0].remote, c.client);
    EXPECT_EQ(pcbs[0].state, syn_rcvd);
    EXPECT_TRUE(h.accepted.empty()) << "accept runs only when the handshake completes";

    client.send(tcp_flag::ack);
    ASSERT_EQ(h.accepted.size(), 1u);
    EXPECT_EQ(h.accepted[0].local, c.server);
    EXPECT_EQ(h.accepted[0].remote, c.client);
    EXPECT_EQ(h.accepted[0].is_ipv6, c.server.ip.v6);
    EXPECT_EQ(h.accepted[0].pcb, pcbs[0].pcb);
  }
}

// A value of -1 means the option was absent, which keeps it apart from an offered window scale of
// 0.
struct SynOptions {
  int mss = -1;
  int window_scale = -1;
  bool sack_permitted = false;
};

// Walks the TCP options by kind and length. Kind 0 ends the list and kind 1 is a single padding
// byte; other kinds carry a length that includes their first two bytes. The bytes 2, 4, 0x05, 0x50
// give an MSS of 0x0550 = 1360 and move i from 0 to 4.
SynOptions read_options(const Bytes& o) {
  SynOptions r;
  for (std::size_t i = 0; i < o.size();) {
    if (o[i] == 0) break;
    if (o[i] == 1) {
      ++i;
      continue;
    }
    // A length below 2 cannot cover its own header, and a length of 0 would keep the loop on the
    // same option forever.
    if (i + 1 >= o.size() || o[i + 1] < 2) break;
    if (o[i] == 2 && o[i + 1] == 4) r.mss = (o[i + 2] << 8) | o[i + 3];
    if (o[i] == 3 && o[i + 1] == 3) r.window_scale = o[i + 2];
    if (o[i] == 4 && o[i + 1] == 2) r.sack_permitted = true;
    i += o[i + 1];
  }
  return r;
}

TEST(CatchAllInput, SynAckOffersWhatTheBuildOptionsAndTheClientAllow) {
  struct Case {
    const char* name;
    Endpoint client, server;
    Bytes syn_options;
    int mss, window_scale;
    bool sack;
  };
  // IPv4 leaves 1400 - 20 - 20 = 1360 bytes and IPv6 leaves 1400 - 40 - 20 = 1340. Window scale
  // and SACK appear only if the client offered them, whereas the MSS is sent even to a client that
  // offered nothing.
  const Case cases[] = {
      // MSS 1360, but never more than the 1400-byte interface leaves for the headers.
      {"ipv4 full options", ep("10.8.0.2", 50000), ep("203.0.113.7", 443), typical_syn_options(),
       1360, 7, true},
      {"ipv6 full options", ep("fd00:7477::2", 50000), ep("2001:db8::1", 443),
       typical_syn_options(), 1340, 7, true},
      {"client offers nothing", ep("10.8.0.2", 50001), ep("203.0.113.7", 443), {}, 1360, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeHarness h;
    h.input(build_tcp({c.client, c.server, 1, 0, tcp_flag::syn, 65535, c.syn_options, {}}));
    auto out = h.take_transport_output();
    ASSERT_EQ(out.size(), 1u);
    const auto o = read_options(out[0].tcp_options);
    EXPECT_EQ(o.mss, c.mss);
    EXPECT_EQ(o.window_scale, c.window_scale);
    EXPECT_EQ(o.sack_permitted, c.sack);
    EXPECT_EQ(out[0].window, 65535) << "a SYN|ACK's window is never scaled";
  }
}

TEST(CatchAllInput, EachClientPortGetsItsOwnPcbAndARetransmittedSynItsOld) {
  BridgeHarness h;
  const Endpoint server = ep("203.0.113.7", 443);
  TcpClient first(h, ep("10.8.0.2", 50000), server, 1000);
  TcpClient second(h, ep("10.8.0.2", 50001), server, 5000);

  // Both clients share an address and differ only in port, so two PCBs show that the port is part
  // of the lookup.
  auto synack1 = first.syn();
  auto synack2 = second.syn();
  ASSERT_TRUE(synack1 && synack2);
  EXPECT_EQ(synack2->destination(), second.client());
  EXPECT_EQ(active_pcbs().size(), 2u);

  // The same SYN again (same sequence number): the SYN|ACK of the first PCB is resent.
  h.input(build_tcp({first.client(), server, 1000, 0, tcp_flag::syn, 65535, typical_syn_options(), {}}));
  auto out = h.take_transport_output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].flags, tcp_flag::syn | tcp_flag::ack);
  EXPECT_EQ(out[0].destination(), first.client());
  // An equal sequence number proves a resend: a second PCB would have answered with an initial
  // number of its own, and the PCB count would have risen to 3.
  EXPECT_EQ(out[0].seq, synack1->seq);
  EXPECT_EQ(active_pcbs().size(), 2u);

  first.send(tcp_flag::ack);
  second.send(tcp_flag::ack);
  ASSERT_EQ(h.accepted.size(), 2u);
  EXPECT_EQ(h.accepted[0].remote, first.client());
  EXPECT_EQ(h.accepted[1].remote, second.client());
  EXPECT_NE(h.accepted[0].pcb, h.accepted[1].pcb);
}

// Describes a segment that arrives with no PCB to match it, and whether it earns a reset.
struct UnmatchedCase {
  const char* name;
  std::uint8_t flags;
  bool answered_with_rst;
};

TEST(CatchAllInput, SegmentsOfNoConnection) {
  const UnmatchedCase cases[] = {
      {"bare ACK", tcp_flag::ack, true},
      {"ACK with data", tcp_flag::ack | tcp_flag::psh, true},
      {"FIN|ACK", tcp_flag::fin | tcp_flag::ack, true},
      {"RST", tcp_flag::rst, false},
      {"RST|ACK", tcp_flag::rst | tcp_flag::ack, false},
  };
  const Endpoint client = ep("10.8.0.2", 50000);
  const Endpoint server = ep("203.0.113.7", 443);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeHarness h;
    // The PSH flag in the table decides whether the segment carries its two bytes of data.
    const Bytes data = (c.flags & tcp_flag::psh) ? Bytes{'x', 'y'} : Bytes{};
    h.input(build_tcp({client, server, 7000, 424242, c.flags, 65535, {}, data}));
    auto out = h.take_transport_output();
    // A reset is never answered with another, or two hosts could go on resetting each other
    // without end.
    if (!c.answered_with_rst) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].has(tcp_flag::rst));
    EXPECT_EQ(out[0].source(), server);
    EXPECT_EQ(out[0].destination(), client);
    EXPECT_EQ(out[0].seq, 424242u) << "a RST answering an ACK takes its sequence from that ACK";
    EXPECT_TRUE(out[0].l4_checksum_ok);
    EXPECT_TRUE(active_pcbs().empty());
  }
}

// An empty delivered_to means the packet must vanish: no callback and no reply.
struct PacketCase {
  const char* name;
  Bytes packet;
  std::optional<Endpoint> delivered_to;  // the datagram's destination as the engine sees it
};

// The payload is fixed because run_packet_table compares each delivered datagram with these same
// five bytes.
Bytes udp(const char* src, std::uint16_t sport, const char* dst, std::uint16_t dport,
          const Ipv4Fields& fields = {}) {
  return build_udp({ep(src, sport), ep(dst, dport), {'q', 'u', 'e', 'r', 'y'}}, fields);
}

// Runs each packet into a fresh stack; checks what reached the UDP callback and that
// nothing at all was sent back for a dropped packet (no ICMP answers either).
void run_packet_table(const std::vector<PacketCase>& cases,
                      void (*configure)(BridgeHarness&) = nullptr) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeHarness h;
    // Configuring comes after the harness is built, since it changes the interface of a stack that
    // is already up, and before the packet it is meant to affect.
    if (configure != nullptr) configure(h);
    h.input(c.packet);
    if (c.delivered_to) {
      ASSERT_EQ(h.datagrams.size(), 1u);
      EXPECT_EQ(h.datagrams[0].dst, *c.delivered_to);
      EXPECT_EQ(h.datagrams[0].is_ipv6, c.delivered_to->ip.v6);
      EXPECT_EQ(h.datagrams[0].payload, (Bytes{'q', 'u', 'e', 'r', 'y'}));
    } else {
      EXPECT_TRUE(h.datagrams.empty());
      EXPECT_TRUE(h.take_output().empty());
    }
  }
}

TEST(CatchAllInput, WhichPacketsReachTheUdpCallback) {
  // An IP header that announces UDP but has nothing behind it, so the datagram ends before its
  // ports.
  const Bytes twenty_byte_udp = [] {
    Bytes p = build_ip(Ip::parse("10.8.0.2"), Ip::parse("198.51.100.9"), proto_udp, Bytes{});
    return p;
  }();
  // Limited broadcast gets through, so a DHCP request from port 68 to 67 reaches the engine, but
  // multicast does not. Both kinds of fragment are dropped rather than reassembled, and the echo
  // request shows that lwIP does not answer pings on behalf of addresses it merely accepts.
  run_packet_table({
      {"unicast", udp("10.8.0.2", 40000, "198.51.100.9", 53), ep("198.51.100.9", 53)},
      {"limited broadcast", udp("10.8.0.2", 68, "255.255.255.255", 67), ep("255.255.255.255", 67)},
      {"port 0", udp("10.8.0.2", 40000, "198.51.100.9", 0), ep("198.51.100.9", 0)},
      {"ipv6 unicast", udp("fd00:7477::2", 40000, "2001:db8::53", 53), ep("2001:db8::53", 53)},
      {"multicast", udp("10.8.0.2", 5353, "224.0.0.251", 5353), std::nullopt},
      {"ipv6 multicast", udp("fd00:7477::2", 5353, "ff02::fb", 5353), std::nullopt},
      {"first fragment", udp("10.8.0.2", 40000, "198.51.100.9", 53, {64, 7, true, 0}), std::nullopt},
      {"later fragment", udp("10.8.0.2", 40000, "198.51.100.9", 53, {64, 7, false, 10}), std::nullopt},
      {"broadcast source", udp("255.255.255.255", 40000, "198.51.100.9", 53), std::nullopt},
      {"no UDP header", twenty_byte_udp, std::nullopt},
      {"icmp echo",
       build_icmp4_echo(Ip::parse("10.8.0.2"), Ip::parse("203.0.113.7"), 1, 1), std::nullopt},
  });
}

TEST(CatchAllInput, TcpToMulticastOrBroadcastIsDropped) {
  for (const char* dst : {"224.0.0.251", "255.255.255.255"}) {
    SCOPED_TRACE(dst);
    BridgeHarness h;
    TcpClient client(h, ep("10.8.0.2", 50000), ep(dst, 443));
    EXPECT_FALSE(client.syn());
    EXPECT_TRUE(active_pcbs().empty());
  }
}

// Matches the configure parameter of run_packet_table. Once the interface has addresses of its
// own, catch-all acceptance no longer applies, as the test below shows for both IP versions.
void give_real_addresses(BridgeHarness&) {
  set_interface_ipv4(Ip::parse("10.0.0.1"), Ip::parse("255.255.255.0"));
  set_interface_ipv6(Ip::parse("2001:db8::1"));
}

// Two results flip compared with the catch-all table: a foreign unicast address is now dropped,
// and IPv4 multicast is now delivered.
TEST(CatchAllInput, InterfaceWithRealAddressAcceptsOnlyWhatStockLwipWould) {
  run_packet_table(
      {
          {"own address", udp("10.0.0.2", 40000, "10.0.0.1", 53), ep("10.0.0.1", 53)},
          {"other address", udp("10.0.0.2", 40000, "198.51.100.9", 53), std::nullopt},
          {"limited broadcast", udp("10.0.0.2", 68, "255.255.255.255", 67), ep("255.255.255.255", 67)},
          {"multicast", udp("10.0.0.2", 5353, "224.0.0.251", 5353), ep("224.0.0.251", 5353)},
          {"ipv6 own address", udp("2001:db8::2", 40000, "2001:db8::1", 53), ep("2001:db8::1", 53)},
          {"ipv6 other address", udp("2001:db8::2", 40000, "2001:db8::99", 53), std::nullopt},
      },
      give_real_addresses);

  // The table's harnesses are gone by now, so the TCP half needs its own stack and has to set the
  // addresses again.
  BridgeHarness h;
  give_real_addresses(h);
  TcpClient elsewhere(h, ep("10.0.0.2", 50000), ep("203.0.113.7", 443));
  EXPECT_FALSE(elsewhere.syn());
  TcpClient own(h, ep("10.0.0.2", 50001), ep("10.0.0.1", 443));
  auto synack = own.syn();
  ASSERT_TRUE(synack);
  EXPECT_EQ(synack->source(), ep("10.0.0.1", 443));
}

// A connection that lwIP closed first sits in TIME-WAIT; a new SYN on the same 4-tuple
// opens a new connection only when its sequence number lies past the old connection's.
TEST(CatchAllInput, SynForATimeWaitTupleReopensOnlyPastTheOldSequence) {
  struct Case {
    const char* name;
    // Signed and wider than a sequence number, so that a row can also point behind the old
    // connection.
    std::int64_t seq_offset;  // from the old connection's next sequence number
    std::uint8_t flags;
    bool reopens;
  };
  // Offsets 0 and 1 pin the boundary: the old next number itself is still refused, one past it is
  // accepted. The last row shows that a good sequence number does not help when ACK is set as
  // well.
  const Case cases[] = {
      {"SYN past the old sequence", 100'000, tcp_flag::syn, true},
      {"SYN just past", 1, tcp_flag::syn, true},
      {"SYN at the old next sequence", 0, tcp_flag::syn, false},
      {"SYN behind the old sequence", -5000, tcp_flag::syn, false},
      {"SYN|ACK past the old sequence", 100'000, tcp_flag::syn | tcp_flag::ack, false},
  };
  const Endpoint client_ep = ep("10.8.0.2", 50000);
  const Endpoint server = ep("203.0.113.7", 443);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeHarness h;
    TcpClient client(h, client_ep, server, 1000);
    ASSERT_TRUE(client.connect());
    bridge_tcp_close(h.accepted[0].pcb);  // the engine closes first: lwIP sends its FIN
    // The order matters: the client acknowledges lwIP's FIN first and sends its own afterwards,
    // which takes the PCB to TIME-WAIT. The census checks below confirm that state before the SYN
    // under test goes in.
    client.ack_all(h.take_transport_output());
    client.send(tcp_flag::fin | tcp_flag::ack);
    (void)h.take_transport_output();
    ASSERT_EQ(census().tcp_time_wait, 1);
    ASSERT_EQ(census().tcp_active, 0);

    // The sum is made in 64 bits and then wraps to 32. If the old next number were 1002, an offset
    // of -5000 would give -3998, sent as 4294963298, which TCP's modular comparison still places
    // behind.
    const auto seq = static_cast<std::uint32_t>(static_cast<std::int64_t>(client.seq()) + c.seq_offset);
    h.input(build_tcp({client_ep, server, seq, 0, c.flags, 65535, typical_syn_options(), {}}));
    auto out = h.take_transport_output();
    ASSERT_EQ(out.size(), 1u);
    if (c.reopens) {
      EXPECT_EQ(out[0].flags, tcp_flag::syn | tcp_flag::ack);
      EXPECT_EQ(out[0].ack, seq + 1);
      EXPECT_EQ(census().tcp_time_wait, 0);
      EXPECT_EQ(census().tcp_active, 1);
      // Built by hand because client still holds the numbers of the old connection; the new
      // handshake continues from seq and from the number in the fresh SYN|ACK.
      h.input(build_tcp({client_ep, server, seq + 1, out[0].seq + 1, tcp_flag::ack, 65535, {}, {}}));
      // Entry 0 belongs to the old connection, so the reopened one is entry 1.
      ASSERT_EQ(h.accepted.size(), 2u);
      EXPECT_EQ(h.accepted[1].remote, client_ep);
      EXPECT_EQ(h.accepted[1].local, server);
    } else {
      EXPECT_FALSE(out[0].flags == (tcp_flag::syn | tcp_flag::ack)) << "TIME-WAIT answers, never a new handshake";
      // The old PCB must outlast the refused segment; losing it would let a stray packet cut
      // TIME-WAIT short.
      EXPECT_EQ(census().tcp_time_wait, 1);
      EXPECT_EQ(census().tcp_active, 0);
      EXPECT_EQ(h.accepted.size(), 1u);
    }
  }
}

}  // namespace
