// The stack thread and the TUN pumps over an in-memory TUN device.
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fake_tun.h"
#include "tw/async.h"
#include "tw_engine/stack.h"
#include "tw_lwip/testkit/log_capture.h"
#include "tw_lwip/testkit/packet.h"

namespace {

using namespace std::chrono_literals;
using tw_engine::Bytes;
using tw_engine::TunStack;
namespace kit = tw_lwip_sys::testkit;

// Each call makes a new engine, so two stacks started in one test do not share one.
std::shared_ptr<tw_engine::Engine> plain_engine() {
  return tw_engine::Engine::make(nullptr, tw_engine::Router::empty(), std::make_shared<tw_engine::net::NoProtect>());
}

// The runtime is declared first because the TUN pair runs on its executor, and so it is also
// destroyed last. A stack started by a test is a local of the test body and is gone before either
// of them.
struct StackFixture : ::testing::Test {
  tw::async::Runtime rt{{.workers = 2, .name = "stack-test"}};
  platform::FakeTunPair tun = platform::make_fake_tun_pair(rt.executor());

  // A failed start is reported here and comes back as null, so tests assert the pointer before
  // using it.
  std::unique_ptr<TunStack> start(tw_engine::StackOptions options = {}) {
    auto s = TunStack::start(rt.handle(), plain_engine(), tun.device, std::move(options));
    EXPECT_TRUE(s) << s.error().report();
    return s ? std::move(*s) : nullptr;
  }

  // The next TCP or UDP packet the stack sent (lwIP's router solicitations skipped).
  std::optional<kit::Parsed> next_transport(std::chrono::milliseconds limit = 2000ms) {
    // One deadline covers the whole search. Each take gets only the time that is left, so skipped
    // packets cannot stretch the limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // The clock is read again after the loop check and may have passed the deadline by then. The
      // 1 ms branch keeps the wait from going negative.
      auto p = tun.peer->take(until - std::chrono::steady_clock::now() > 0ms
                                  ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                        until - std::chrono::steady_clock::now())
                                  : 1ms);
      if (!p) return std::nullopt;
      auto parsed = kit::parse(*p);
      if (parsed && (parsed->is_tcp() || parsed->is_udp())) return parsed;
    }
    return std::nullopt;
  }
};

// The running flag is one per process: a second start is refused with an error even with its own
// engine, and leaves the first stack's flag set. Stopping clears it, so a new stack can start
// afterwards.
TEST_F(StackFixture, OneStackPerProcessAndStopIsIdempotent) {
  kit::LogCapture logs;
  auto first = start();
  ASSERT_TRUE(first);
  EXPECT_TRUE(TunStack::running());
  EXPECT_EQ(logs.matching("lwip stack started").size(), 1u);

  auto second = TunStack::start(rt.handle(), plain_engine(), tun.device);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "a TunStack is already running in this process");
  EXPECT_TRUE(TunStack::running());  // the flag belongs to the first stack

  first->stop();
  // The second stop finds nothing to do, which is why a single "stopped" line is expected.
  first->stop();
  EXPECT_EQ(logs.matching("lwip stack stopped").size(), 1u);
  EXPECT_FALSE(TunStack::running());

  auto again = start();
  ASSERT_TRUE(again);
  again.reset();  // the destructor stops it
  EXPECT_FALSE(TunStack::running());
}

TEST_F(StackFixture, StartWithoutRuntimeCreatesNothing) {
  // The missing runtime handle is reported as an error, and the running flag stays clear so that a
  // later start is not blocked.
  auto s = TunStack::start(std::nullopt, plain_engine(), tun.device);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "TunStack::start needs an async runtime");
  EXPECT_FALSE(TunStack::running());
}

TEST_F(StackFixture, StopQueuedBehindPacketsFeedsThemFirst) {
  // Ten-second periods keep ticks and sweeps out of the way, so that the queued commands are what
  // drives the loop.
  auto stack = start({.tick = 10'000ms, .sweep = 10'000ms});
  ASSERT_TRUE(stack);
  constexpr int kSyns = 40;
  auto commands = stack->commands();
  for (int i = 0; i < kSyns; ++i) {
    // Each SYN has its own source port, 40000 to 40039, so lwIP sees 40 separate connections and
    // owes 40 answers rather than retransmissions of one.
    kit::TcpSegment syn{kit::ep("10.8.0.2", static_cast<std::uint16_t>(40000 + i)), kit::ep("203.0.113.7", 443),
                        1000, 0, kit::tcp_flag::syn, 65535, kit::typical_syn_options(), {}};
    // The packets go straight into the command channel, not through the TUN reader, so their place
    // ahead of Stop is certain.
    commands.send(tw_engine::stack_command::Packet{kit::build_tcp(syn)});
  }
  commands.send(tw_engine::stack_command::Stop{});
  // Nobody calls stop() here: the thread must end by itself on reaching the queued command, within
  // about two seconds.
  for (int i = 0; i < 200 && TunStack::running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(TunStack::running());
  EXPECT_EQ(stack->loop_counters()->packets_input.load(), static_cast<std::uint64_t>(kSyns));
  int syn_acks = 0;
  // The answers are collected after the loop has ended, so output it had queued must still reach
  // the device. A gap of 300 ms ends the count.
  while (auto p = next_transport(300ms)) {
    if (p->has(kit::tcp_flag::syn | kit::tcp_flag::ack)) ++syn_acks;
  }
  EXPECT_EQ(syn_acks, kSyns);
}

// Ticks and sweeps come on their own and never faster than their periods. On a loaded
// machine the loop wakes late and each late wake delays the next, so the test waits for a
// count rather than counting over a fixed time.
TEST_F(StackFixture, TicksAndSweepsRunWithoutTraffic) {
  // Taken before the start, so the measured time covers at least the loop's whole life and the
  // upper bounds below stay valid.
  const auto began = std::chrono::steady_clock::now();
  auto stack = start({.tick = 50ms, .sweep = 200ms});
  ASSERT_TRUE(stack);
  const auto& counters = *stack->loop_counters();
  while ((counters.ticks.load() < 15 || counters.sweeps.load() < 4) &&
         std::chrono::steady_clock::now() - began < 20s) {
    std::this_thread::sleep_for(10ms);
  }
  // The counters are read before the clock. In the other order, a tick landing between the two
  // reads could break the upper bound.
  const auto ticks = counters.ticks.load();
  const auto sweeps = counters.sweeps.load();
  const auto elapsed = std::chrono::steady_clock::now() - began;
  EXPECT_GE(ticks, 15u);
  EXPECT_GE(sweeps, 4u);
  // The division rounds down, and the 1 allows for a run right at the start: 760 ms permits 15 + 1
  // = 16 ticks.
  EXPECT_LE(ticks, static_cast<std::uint64_t>(elapsed / 50ms) + 1);
  EXPECT_LE(sweeps, static_cast<std::uint64_t>(elapsed / 200ms) + 1);
}

TEST_F(StackFixture, UdpSendOfTheLargestDatagramOnly) {
  auto stack = start();
  ASSERT_TRUE(stack);
  const tw_engine::Endpoint4 from{asio::ip::make_address_v4("203.0.113.5"), 53};
  const tw_engine::Endpoint4 to{asio::ip::make_address_v4("10.8.0.2"), 40000};
  // lwIP fragments it for the 1400-byte MTU: count the IPv4 payload of every fragment.
  auto ip_payload_sent = [&] {
    std::size_t total = 0;
    while (auto p = tun.peer->take(400ms)) {
      // Skips IPv6 packets, such as lwIP's router solicitations, and anything too short for an
      // IPv4 header.
      if (p->size() < 20 || ((*p)[0] >> 4) != 4) continue;
      // Total length minus header length, which is stored in units of four bytes. A fragment of
      // 1396 bytes with a 20-byte header counts as 1376.
      total += static_cast<std::size_t>((*p)[2] << 8 | (*p)[3]) - static_cast<std::size_t>(((*p)[0] & 0x0f) * 4);
    }
    return total;
  };
  // 65,507 is the most that fits: the 16-bit IPv4 total length allows 65,535, less 20 bytes of
  // IPv4 header and 8 of UDP header. One byte more must send nothing at all, not a shortened
  // datagram.
  stack->commands().send(tw_engine::stack_command::UdpSend{Bytes(65'507, 0x5a), from, to});
  auto first = next_transport();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_udp());
  EXPECT_EQ(first->source(), kit::ep("203.0.113.5", 53));
  EXPECT_EQ(first->destination(), kit::ep("10.8.0.2", 40000));
  // The first fragment was already taken and its payload leaves out the UDP header. The later
  // fragments carry data only, so the sum is exactly what was sent.
  EXPECT_EQ(first->payload.size() + ip_payload_sent(), 65'507u);

  stack->commands().send(tw_engine::stack_command::UdpSend{Bytes(65'508, 0x5a), from, to});
  EXPECT_EQ(ip_payload_sent(), 0u);
}

TEST_F(StackFixture, OutputDropsAreCountedAndLoggedAtPowersOfTwo) {
  kit::LogCapture logs;
  // Stalled before the start, so that no packet can leave before the queue has filled.
  tun.peer->stall_sends(true);
  auto stack = start({.output_queue_limit = 4});
  ASSERT_TRUE(stack);
  const tw_engine::Endpoint4 from{asio::ip::make_address_v4("203.0.113.5"), 53};
  const tw_engine::Endpoint4 to{asio::ip::make_address_v4("10.8.0.2"), 40000};
  // The writer holds the first packet; four wait behind it, the other nine are dropped.
  stack->commands().send(tw_engine::stack_command::UdpSend{Bytes(10, 1), from, to});
  // Gives the writer time to take the first packet off the queue. If that packet were still
  // queued, it would use one of the four places and the counts below would be off by one.
  std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 13; ++i) stack->commands().send(tw_engine::stack_command::UdpSend{Bytes(10, 1), from, to});
  std::vector<std::string> drops;
  for (int i = 0; i < 200 && drops.size() < 4; ++i) {
    std::this_thread::sleep_for(5ms);
    // lines() is read afresh on each round, so the matches of the round before are cleared to
    // avoid counting them twice.
    drops.clear();
    for (const auto& l : logs.lines()) {
      if (l.message.starts_with("tun output queue full")) drops.push_back(l.message);
    }
  }
  // Thirteen packets meet four free places, which leaves nine drops. The first, second, fourth and
  // eighth are logged, and the ninth shows only in the counter.
  EXPECT_EQ(drops, (std::vector<std::string>{"tun output queue full, dropped 1 packet(s)",
                                            "tun output queue full, dropped 2 packet(s)",
                                            "tun output queue full, dropped 4 packet(s)",
                                            "tun output queue full, dropped 8 packet(s)"}));
  tun.peer->stall_sends(false);
  // lwIP's own router solicitations share the queue, so count every packet.
  std::size_t delivered = 0, bytes = 0;
  while (auto p = tun.peer->take(300ms)) {
    ++delivered;
    bytes += p->size();
  }
  // One packet held by the writer and four from the queue. The byte counter checked next must
  // match these five, so dropped packets are not part of it.
  EXPECT_EQ(delivered, 5u);
  EXPECT_EQ(stack->stats()->tun_bytes_queued.load(), bytes);
  EXPECT_EQ(stack->stats()->dropped.output_queue.load(), 9u);
  EXPECT_EQ(tw_engine::drop_summary(stack->stats()->dropped), "output queue 9");
}

// Packets the writer cannot write and packets lwIP cannot take are counted by place.
TEST_F(StackFixture, WriteFailuresAndRefusedInputAreCounted) {
  auto stack = start();
  ASSERT_TRUE(stack);
  const auto& dropped = stack->stats()->dropped;
  tun.peer->fail_sends(EIO);
  const tw_engine::Endpoint4 from{asio::ip::make_address_v4("203.0.113.5"), 53};
  const tw_engine::Endpoint4 to{asio::ip::make_address_v4("10.8.0.2"), 40000};
  for (int i = 0; i < 3; ++i) stack->commands().send(tw_engine::stack_command::UdpSend{Bytes(10, 1), from, to});
  // The writes fail on another thread, so the test polls for up to two seconds instead of checking
  // at once.
  for (int i = 0; i < 400 && dropped.tun_write.load() < 3; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(dropped.tun_write.load(), 3u);  // lwIP's router solicitations may fail with them
  tun.peer->fail_sends(0);

  // A valid packet cut to 12 bytes, less than an IPv4 header. Its version field still says 4, so
  // it passes the reader and is refused by lwIP.
  kit::Bytes truncated = kit::build_udp({kit::ep("10.8.0.2", 5000), kit::ep("198.51.100.9", 53), kit::Bytes(8, 7)});
  truncated.resize(12);
  tun.peer->inject(truncated);
  for (int i = 0; i < 400 && dropped.lwip_input.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(dropped.lwip_input.load(), 1u);
  // One lost packet must show up under one cause only, so the other input counters stay at zero.
  EXPECT_EQ(dropped.pbuf_pool.load(), 0u);
  EXPECT_EQ(dropped.input_queue.load(), 0u);
  EXPECT_EQ(dropped.tun_read.load(), 0u);
}

TEST(DropSummary, NamesOnlyThePlacesThatDropped) {
  tw_engine::DropCounts none;
  EXPECT_EQ(tw_engine::drop_summary(none), "");
  tw_engine::DropCounts some;
  some.tun_read = 1;
  some.pbuf_pool = 7;
  some.tcp_write_mem = 2;
  some.tun_write = 30;
  // Places with a zero count are left out. The text has its own wording, so tcp_write_mem appears
  // as "tcp_write refused".
  EXPECT_EQ(tw_engine::drop_summary(some), "tun read 1, pbuf pool 7, tcp_write refused 2, tun write 30");
}

TEST_F(StackFixture, Ipv6SynIsRefusedByTheReader) {
  auto stack = start();
  ASSERT_TRUE(stack);
  kit::TcpSegment syn{kit::ep("fd00:7477::2", 50000), kit::ep("2001:db8::1", 443), 1000, 0, kit::tcp_flag::syn,
                      65535, {}, {}};
  tun.peer->inject(kit::build_tcp(syn));
  auto reset = next_transport();
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->version, 6);
  EXPECT_TRUE(reset->l4_checksum_ok);
  // The reset goes back the way the SYN came, with the two endpoints swapped.
  EXPECT_EQ(reset->source(), kit::ep("2001:db8::1", 443));
  EXPECT_EQ(reset->destination(), kit::ep("fd00:7477::2", 50000));
  EXPECT_EQ(reset->flags, kit::tcp_flag::rst | kit::tcp_flag::ack);
  EXPECT_EQ(reset->seq, 0u);
  // A SYN takes up one sequence number, so 1000 is acknowledged as 1001. The SYN carried no
  // acknowledgement that could supply a sequence number, which is why the reset's own is 0.
  EXPECT_EQ(reset->ack, 1001u);
  // A 40-byte IPv6 header and a 20-byte TCP header without options. Packets answered in this way
  // still count as read.
  EXPECT_EQ(stack->stats()->tun_bytes_read.load(), 60u);
}

struct ResetCase {
  const char* name;
  kit::Bytes packet;
};

TEST(ResetIpv6Syn, AnswersOnlyABareSyn) {
  const auto a = kit::ep("fd00:7477::2", 50000), b = kit::ep("2001:db8::1", 443);
  kit::TcpSegment syn{a, b, 1000, 0, kit::tcp_flag::syn, 65535, {}, {}};
  // Data and a FIN do not stop the answer, but they must be acknowledged too: 1000 + 10 bytes + 1
  // for the SYN + 1 for the FIN = 1012. The reset itself carries no data and stays at 60 bytes.
  auto with_data = syn;
  with_data.payload = kit::Bytes(10, 1);
  with_data.flags |= kit::tcp_flag::fin;
  auto reset = tw_engine::stack::reset_ipv6_syn(kit::build_tcp(with_data));
  ASSERT_TRUE(reset);
  ASSERT_EQ(reset->size(), 60u);
  auto parsed = kit::parse(*reset);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->ack, 1000u + 10 + 1 + 1);
  EXPECT_TRUE(parsed->l4_checksum_ok);

  auto syn_ack = syn;
  syn_ack.flags |= kit::tcp_flag::ack;
  // Each row breaks one condition and gets no answer. The last is one byte short of an IPv6 header
  // although its first byte says version 6, so the length must be checked before the other fields
  // are read.
  const ResetCase refused[] = {
      {"syn|ack", kit::build_tcp(syn_ack)},
      {"udp", kit::build_udp({a, b, kit::Bytes(4, 0)})},
      {"extension header", kit::build_ipv6_hop_by_hop(a.ip, b.ip, kit::proto_tcp, kit::tcp_bytes(syn))},
      {"ipv4", kit::build_tcp({kit::ep("10.8.0.2", 1), kit::ep("203.0.113.1", 2), 1, 0, kit::tcp_flag::syn, 1, {}, {}})},
      {"short", kit::Bytes(39, 0x60)},
  };
  for (const auto& c : refused) EXPECT_FALSE(tw_engine::stack::reset_ipv6_syn(c.packet)) << c.name;
}

// The reader alone, in front of a stack thread that takes nothing.
struct ReaderFixture : ::testing::Test {
  tw::async::Runtime rt{{.workers = 2, .name = "reader-test"}};
  platform::FakeTunPair tun = platform::make_fake_tun_pair(rt.executor());
  std::pair<tw_engine::CommandSender, tw_engine::CommandReceiver> channel = tw_engine::make_command_channel();
  // Shared with the reader, which raises it for each packet it queues. The stack thread's side is
  // absent here, so nothing lowers it again.
  tw_engine::stack::Depth depth = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<tw_engine::EngineStats> stats = std::make_shared<tw_engine::EngineStats>();
  tw::async::TaskHandle<void> reader;

  void start_reader(std::size_t limit) {
    reader = rt.spawn([this, limit] {
      return tw_engine::stack::tun_reader_task(tun.device, channel.first, depth, stats, limit);
    });
  }
  kit::Bytes udp_packet(std::size_t payload) {
    return kit::build_udp({kit::ep("10.8.0.2", 5000), kit::ep("198.51.100.9", 53), kit::Bytes(payload, 7)});
  }
  void wait_idle() {
    // The reader is parked in its next receive once it has taken everything injected.
    for (int i = 0; i < 500; ++i) {
      std::this_thread::sleep_for(2ms);
      // The reader counts as parked when the number of receive calls stays the same for 20 ms. If
      // that does not happen within 500 rounds, this returns without failing and the checks after
      // it decide.
      if (!reader.is_finished() && tun.peer->receive_calls() > 0) {
        const auto before = tun.peer->receive_calls();
        std::this_thread::sleep_for(20ms);
        if (tun.peer->receive_calls() == before) return;
      }
    }
  }
  // A reader parked in its receive does not end by itself, so it is aborted while the members it
  // was given still exist.
  ~ReaderFixture() override { reader.abort(); }
};

TEST_F(ReaderFixture, InputDropsAreCountedAndLoggedAtPowersOfTwo) {
  kit::LogCapture logs;
  constexpr std::size_t kLimit = 64;
  start_reader(kLimit);
  for (std::size_t i = 0; i < kLimit + 9; ++i) tun.peer->inject(udp_packet(8));
  // A full queue shows only that the first 64 packets are through. wait_idle then covers the nine
  // that follow, which leave the queue length unchanged.
  for (int i = 0; i < 500 && channel.second.queued() < kLimit; ++i) std::this_thread::sleep_for(2ms);
  wait_idle();
  EXPECT_EQ(channel.second.queued(), kLimit);
  std::vector<std::string> drops;
  for (const auto& l : logs.lines()) {
    if (l.message.starts_with("lwip input queue full")) {
      EXPECT_EQ(l.level, tw::log::Level::Warn);
      drops.push_back(l.message);
    }
  }
  EXPECT_EQ(drops, (std::vector<std::string>{"lwip input queue full, dropped 1 packet(s)",
                                            "lwip input queue full, dropped 2 packet(s)",
                                            "lwip input queue full, dropped 4 packet(s)",
                                            "lwip input queue full, dropped 8 packet(s)"}));
  // Nine drops give only four log lines, so the total is read from the counter.
  EXPECT_EQ(stats->dropped.input_queue.load(), 9u);
}

TEST_F(ReaderFixture, LargestPacketPassesWholeAndInterruptedReadsAreRetried) {
  kit::LogCapture logs;
  start_reader(8192);
  tun.peer->fail_next_receive(EINTR);
  // 28 bytes of IPv4 and UDP headers bring the packet to 65,535, the largest IPv4 allows. A
  // smaller read buffer would show as a short packet below.
  tun.peer->inject(udp_packet(65'535 - 28));
  for (int i = 0; i < 500 && channel.second.queued() == 0; ++i) std::this_thread::sleep_for(2ms);
  auto command = channel.second.try_recv();
  ASSERT_TRUE(command);
  auto* packet = std::get_if<tw_engine::stack_command::Packet>(&*command);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->bytes.size(), 65'535u);
  EXPECT_EQ(stats->tun_bytes_read.load(), 65'535u);
  // Taking the command from the channel by hand does not lower the depth, so the one queued packet
  // still counts.
  EXPECT_EQ(depth->load(), 1);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(stats->dropped.tun_read.load(), 0u);  // an interrupted read loses nothing

  // Unlike an interrupted read, this error ends the reader. It is counted once and logged once,
  // and that line is the only one in the whole test.
  tun.peer->fail_next_receive(EIO);
  tun.peer->inject(udp_packet(8));
  for (int i = 0; i < 500 && !reader.is_finished(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(reader.is_finished());
  EXPECT_EQ(stats->dropped.tun_read.load(), 1u);
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_TRUE(logs.lines()[0].message.starts_with("tun read error: ")) << logs.lines()[0].message;
}

}  // namespace
