// The engine end to end in the namespace lab (real TUN, MTU 1400): iperf3 over the bare
// link, through the tunnel Direct and through the tunnel Proxy (the test node, dialled by
// the production Outbound: REALITY, VLESS, Vision); one stream over ten runs; 100
// concurrent uploads; connections per second; sequential connections that reuse a narrow
// source port range while the server closes first; the process's memory per idle TCP
// flow and after those flows have gone; one stream on a quiet and on a busy machine, with
// the context switches of this process (the engine's) per gigabyte moved, beside the bare
// link on the same busy machine. Figures are printed with their targets, never asserted.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "busy_load.h"
#include "platform/allocator_tuning.h"
#include "platform_testing/proc_stats.h"
#include "support/lab.h"
#include "test_node/node.h"
#include "tw/async.h"
#include "tw_engine/outbound.h"
#include "tw_engine/stack.h"

namespace {

using namespace std::chrono_literals;
using namespace tw_engine::testing;
using Clock = std::chrono::steady_clock;

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "tunnel bench: %s\n", why.c_str());
  std::exit(1);
}

// iperf3 TCP upload from the client namespace with `streams` parallel streams; bits per
// second received, all streams together (and the bytes received into `bytes`).
double iperf(const Lab& lab, std::uint16_t port, int seconds, int streams = 1, double* bytes = nullptr) {
  const std::string p = std::to_string(port);
  std::thread server([&] {
    platform_testing::run_command({"ip", "netns", "exec", lab.target().name(), "iperf3", "-s", "-1", "-B", kTarget, "-p", p},
                                  (seconds + 20) * 1000);
  });
  std::this_thread::sleep_for(500ms);
  std::string out;
  platform_testing::run_command({"ip", "netns", "exec", lab.client().name(), "iperf3", "-c", kTarget, "-p", p, "-t",
                                 std::to_string(seconds), "-P", std::to_string(streams), "-J"},
                                (seconds + 30) * 1000, &out);
  server.join();
  const auto at = out.find("\"sum_received\"");
  const auto bps = out.find("\"bits_per_second\":", at == std::string::npos ? 0 : at);
  if (at == std::string::npos || bps == std::string::npos) die("iperf3 gave no result: " + out.substr(0, 400));
  if (bytes != nullptr) {
    const auto b = out.find("\"bytes\":", at);
    *bytes = b == std::string::npos ? 0 : std::strtod(out.c_str() + b + 8, nullptr);
  }
  return std::strtod(out.c_str() + bps + 18, nullptr);
}

// Context switches of every thread of this process so far, the ended ones included.
long long context_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<long long>(usage.ru_nvcsw) + static_cast<long long>(usage.ru_nivcsw);
}

// One upload stream with the context switches it cost this process per gigabyte moved.
struct MeasuredStream {
  double bps = 0;
  double switches_per_gb = 0;
};
MeasuredStream measured_stream(const Lab& lab, std::uint16_t port, int seconds) {
  const long long before = context_switches();
  double bytes = 0;
  MeasuredStream r;
  r.bps = iperf(lab, port, seconds, 1, &bytes);
  const long long switches = context_switches() - before;
  r.switches_per_gb = bytes > 0 ? static_cast<double>(switches) / (bytes / 1e9) : 0;
  return r;
}

// The load average over the last minute, as /proc/loadavg gives it.
double load_average() {
  std::ifstream loadavg("/proc/loadavg");
  double one = 0;
  loadavg >> one;
  return one;
}

// Context switches per gigabyte of one stream before the wake-ups were cut, with three
// workers on 15 cores: the median of six quiet runs at load 1-8 (under load 20-25 the same
// code gave 93,400). The target is half of it.
constexpr double kSwitchesPerGbBefore = 79'500;

// One stream on the quiet machine, then the same with one spinning process per core at
// normal priority; targets judged only in runs of at least 5 s, which a quick run is not.
void quiet_and_busy(const Lab& lab, std::uint16_t port, int seconds) {
  const MeasuredStream quiet = measured_stream(lab, port, seconds);
  const double quiet_load = load_average();
  MeasuredStream busy;
  std::size_t spinners = 0;
  {
    tunnel_bench::BusyLoad load;
    spinners = load.size();
    busy = measured_stream(lab, static_cast<std::uint16_t>(port + 1), seconds);
  }
  const bool judged = seconds >= 5;
  auto verdict = [&](bool ok) { return !judged ? "not judged in a quick run" : ok ? "PASS" : "FAIL"; };
  const double ratio = busy.bps / quiet.bps;
  std::printf("one stream, quiet machine %.1f Mbit/s (load %.1f); busy machine (%zu spinning processes) %.1f Mbit/s;"
              " busy/quiet %.2f (target at least 0.70: %s)\n",
              quiet.bps / 1e6, quiet_load, spinners, busy.bps / 1e6, ratio, verdict(ratio >= 0.70));
  const double target = kSwitchesPerGbBefore / 2;
  std::printf("  context switches per GB: quiet %.0f, busy %.0f (target quiet at most %.0f, half of %.0f before: %s)\n",
              quiet.switches_per_gb, busy.switches_per_gb, target, kSwitchesPerGbBefore,
              verdict(quiet.switches_per_gb <= target));
  std::fflush(stdout);
}

// The bare link under the same load, for comparison: iperf3's client and server wait for
// the busy machine's cores too, so part of what a tunnelled stream loses there is theirs.
void bare_on_a_busy_machine(const Lab& lab, double quiet_bps, int seconds) {
  double busy_bps = 0;
  {
    tunnel_bench::BusyLoad load;
    busy_bps = iperf(lab, 5209, seconds);
  }
  std::printf("bare link, no tunnel: quiet %.1f Mbit/s, busy machine %.1f Mbit/s, busy/quiet %.2f\n",
              quiet_bps / 1e6, busy_bps / 1e6, busy_bps / quiet_bps);
  std::fflush(stdout);
}

// All resident memory, and its anonymous part: heap, stacks, lwIP's pools, without the
// program's file pages.
long rss_kib() { return platform_testing::status_kib("VmRSS:"); }
long anon_kib() { return platform_testing::status_kib("RssAnon:"); }

// Segments sent and retransmitted by TCP in the calling thread's namespace so far
// (OutSegs and RetransSegs of /proc/net/snmp); -1 where unreadable.
struct TcpSegments {
  long long sent = -1, retransmitted = -1;
};
TcpSegments tcp_segments() {
  return {platform_testing::tcp_counter("OutSegs"), platform_testing::tcp_counter("RetransSegs")};
}

// The engine's drop counters, each by its place.
void print_drops(const tw_engine::DropCounts& d) {
  std::printf("  engine drops: tun read %llu, input queue %llu, pbuf pool %llu, lwip input %llu,"
              " tcp_write refused (retried) %llu, output queue %llu, tun write %llu\n",
              static_cast<unsigned long long>(d.tun_read.load()), static_cast<unsigned long long>(d.input_queue.load()),
              static_cast<unsigned long long>(d.pbuf_pool.load()), static_cast<unsigned long long>(d.lwip_input.load()),
              static_cast<unsigned long long>(d.tcp_write_mem.load()),
              static_cast<unsigned long long>(d.output_queue.load()), static_cast<unsigned long long>(d.tun_write.load()));
}

// Packets the kernel dropped at the tunnel device's queue because the engine had not read
// them yet ("TX dropped" of the device), or -1.
long long tun_tx_dropped() {
  std::string out;
  platform_testing::run_command({"ip", "-s", "-o", "link", "show", "twtun0"}, 5000, &out);
  const auto at = out.find("TX:");
  if (at == std::string::npos) return -1;
  std::istringstream fields(out.substr(at + 3));
  std::string word;
  for (int i = 0; i < 6 && fields >> word; ++i) {
  }
  long long bytes = 0, packets = 0, errors = 0, dropped = -1;
  if (!(fields >> word >> bytes >> packets >> errors >> dropped)) return -1;
  return dropped;
}

// Connect, one request, one answer, close, for `seconds` on `clients` threads.
double connections_per_second(std::uint16_t port, int seconds, int clients) {
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      const std::string request = "GET / HTTP/1.1\r\nHost: bench.example\r\n\r\n";
      char buffer[512];
      while (!stop) {
        const int fd = connect_to(kTarget, port, 5);
        if (fd < 0) continue;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
          done.fetch_add(1);
        }
        ::close(fd);
      }
    });
  }
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(done.load()) / elapsed;
}

// `count` connections one after another, each from the next port of a range of `ports`
// source ports; the server answers and closes first. Milliseconds per connect.
std::vector<double> sequential_connects(std::uint16_t port, int count, int ports) {
  std::vector<double> took;
  const std::string request = "GET / HTTP/1.1\r\nHost: bench.example\r\n\r\n";
  char buffer[512];
  for (int i = 0; i < count; ++i) {
    const auto source = static_cast<std::uint16_t>(43000 + i % ports);
    const auto t0 = Clock::now();
    const int fd = connect_to(kTarget, port, 10, source);
    took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (fd < 0) continue;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
    }
    ::close(fd);
  }
  return took;
}

template <class P>
bool wait_until(P pred, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the privileged process sets it up.
  platform::tune_allocator_for_bursts(argv);
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::printf("allocator settings: GLIBC_TUNABLES=%s\n", tunables ? tunables : "");
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int kFlows = argc > 2 ? std::atoi(argv[2]) : 500;
  // "memory" measures only the idle flows and what is left after them; "uploads" only one
  // stream against 100 concurrent uploads; "busy" only one stream quiet and busy.
  const std::string mode = argc > 3 ? argv[3] : "full";
  const bool throughput = mode != "memory";
  const bool uploads_only = mode == "uploads";
  const bool busy_only = mode == "busy";
  if (!platform_testing::running_as_root()) die("needs root");
  Lab lab;
  std::string why;
  if (!lab.build(&why)) die(why);

  const double bare = throughput ? iperf(lab, 5201, seconds) : 0;
  if (busy_only || mode == "full") bare_on_a_busy_machine(lab, bare, seconds);

  if (!lab.client().enter()) die("enter the client namespace");
  auto protect = std::make_shared<BindToPhysical>();
  test_node::NodeConfig cfg;
  cfg.listen_host = "10.99.0.2";
  cfg.private_key = test_node::x25519_generate().private_key;
  cfg.short_ids = {{0x6b, 0x1d}};
  cfg.uuids = {*test_node::parse_uuid(kUuid)};
  std::unique_ptr<test_node::Node> node;
  run_in(lab.node(), [&] {
    auto n = test_node::Node::start(cfg);
    if (!n) die("test node: " + n.error().report());
    node = std::move(*n);
  });
  auto config = tw_proto::ClientConfig::create("10.99.0.2", node->port(), kUuid, "xtls-rprx-vision", "www.example.com",
                                               "SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc", "6b1d", "chrome");
  if (!config) die("client config");
  config->public_key = node->public_key();
  config->dial_ip = asio::ip::make_address("10.99.0.2");
  auto outbound = tw_engine::Outbound::make(*config, protect);

  auto direct = [] { return tw_engine::Router(tw_engine::RouterRules{.cidrs = {"203.0.113.0/24"}}); };
  const long rss_before_engine = rss_kib();
  {
    // As many workers as the privileged process runs its engine on.
    tw::async::Runtime rt({.workers = 3, .name = "bench-rt"});
    auto engine = tw_engine::Engine::make(outbound, direct(), protect);
    platform::TunSettings settings{.name = "twtun0", .address = asio::ip::make_address_v4("10.8.0.2")};
    settings.address6 = asio::ip::make_address_v6("fd00:7477::2");
    auto device = platform::create_tun(settings, rt.executor());
    if (!device) die(device.error().report());
    if (!lab.route_into_tunnel(&why)) die(why);
    auto stack = tw_engine::TunStack::start(rt.handle(), engine, *device);
    if (!stack) die(stack.error().report());
    auto live = [&] { return (*stack)->stats()->live_tcp_flows.load(); };

    double through_direct = 0, through_proxy = 0, one_stream = 0, hundred = 0, cps = 0;
    TcpSegments hundred_before, hundred_after;
    std::uint64_t proxied = 0;
    std::vector<double> runs, reuse;
    if (busy_only) {
      for (int i = 0; i < 3; ++i) quiet_and_busy(lab, static_cast<std::uint16_t>(5240 + 2 * i), seconds);
      node->stop();
      return 0;
    }
    if (uploads_only) {
      for (int i = 0; i < 3; ++i) {
        const double one = iperf(lab, static_cast<std::uint16_t>(5230 + 2 * i), seconds);
        const TcpSegments before = tcp_segments();
        const double many = iperf(lab, static_cast<std::uint16_t>(5231 + 2 * i), seconds, 100);
        const TcpSegments after = tcp_segments();
        const long long sent = after.sent - before.sent, resent = after.retransmitted - before.retransmitted;
        std::printf("one stream %.1f Mbit/s, 100 uploads %.1f Mbit/s, ratio %.2f; the kernel dropped %lld packets"
                    " towards the tunnel so far\n",
                    one / 1e6, many / 1e6, many / one, tun_tx_dropped());
        std::printf("  100 uploads: senders sent %lld segments, retransmitted %lld (%.3f %%; target at most 0.5 %%)\n",
                    sent, resent, sent > 0 ? 100.0 * static_cast<double>(resent) / static_cast<double>(sent) : 0.0);
        print_drops((*stack)->stats()->dropped);
        std::fflush(stdout);
      }
      node->stop();
      return 0;
    }
    if (throughput) {
      through_direct = iperf(lab, 5202, seconds);
      (*stack)->update_router(tw_engine::Router::empty());
      through_proxy = iperf(lab, 5203, seconds);
      (*stack)->update_router(direct());
      proxied = node->stats().vless_ok;

      for (int i = 0; i < 10; ++i) runs.push_back(iperf(lab, static_cast<std::uint16_t>(5210 + i), seconds));
      one_stream = iperf(lab, 5220, seconds);
      hundred_before = tcp_segments();
      hundred = iperf(lab, 5221, seconds, 100);
      hundred_after = tcp_segments();
      quiet_and_busy(lab, 5222, seconds);

      {
        EpollServer answering(lab.target(), 8080, EpollServer::Mode::Answer);
        cps = connections_per_second(8080, seconds, 8);
      }
      {
        EpollServer answering(lab.target(), 8082, EpollServer::Mode::Answer);
        reuse = sequential_connects(8082, 200, 16);
      }
    }
    wait_until([&] { return live() == 0; }, 15s);  // the closing flows leave the registry

    // lwIP is built with 512 TCP PCBs, so 1,000 flows cannot be open at once: the 513th
    // SYN finds no PCB and is retried by the client until one frees. 500 stay below it.
    EpollServer holding(lab.target(), 8081, EpollServer::Mode::Hold);
    struct Round {
      long rss_idle, anon_idle, rss_flows, anon_flows, rss_after, anon_after;
      double heap_idle, heap_flows, heap_after, heap_free_after, left_after;
      std::uint64_t flows;
    };
    auto heap_used = [] { return static_cast<double>(::mallinfo2().uordblks); };
    // Two bursts: the first also grows what the runtime keeps for later sockets (the
    // reactor's descriptor pool is never freed); the second shows the steady state.
    std::vector<Round> rounds;
    for (int round = 0; round < 2; ++round) {
      Round r{};
      std::this_thread::sleep_for(1500ms);  // past a sweep, so the heap has been trimmed
      r.rss_idle = rss_kib();
      r.anon_idle = anon_kib();
      r.heap_idle = heap_used();
      std::vector<int> clients;
      for (int i = 0; i < kFlows; ++i) {
        const int fd = connect_to(kTarget, 8081, 10);
        if (fd < 0) die("connect " + std::to_string(i) + ": " + std::strerror(errno));
        clients.push_back(fd);
      }
      const auto want = static_cast<std::size_t>(kFlows);
      wait_until([&] { return holding.held() >= want * (round + 1) && live() >= want; }, 10s);
      std::this_thread::sleep_for(1000ms);  // past the 600 ms sniff wait of every flow
      r.rss_flows = rss_kib();
      r.anon_flows = anon_kib();
      r.heap_flows = heap_used();
      r.flows = live();
      for (int fd : clients) ::close(fd);
      const auto closed_at = Clock::now();
      wait_until([&] { return live() == 0; }, 30s);
      r.left_after = std::chrono::duration<double>(Clock::now() - closed_at).count();
      std::this_thread::sleep_for(1000ms);
      r.rss_after = rss_kib();
      r.anon_after = anon_kib();
      r.heap_after = heap_used();
      r.heap_free_after = static_cast<double>(::mallinfo2().fordblks);
      rounds.push_back(r);
    }

    if (throughput) {
      std::sort(runs.begin(), runs.end());
      const double median = (runs[4] + runs[5]) / 2;
      const double worst = *std::max_element(reuse.begin(), reuse.end());
      const auto slow = std::count_if(reuse.begin(), reuse.end(), [](double ms) { return ms > 50; });
      std::vector<double> sorted_reuse = reuse;
      std::sort(sorted_reuse.begin(), sorted_reuse.end());

      std::printf("tunnel benchmark, %d s per iperf3 run, MTU 1400\n", seconds);
      std::printf("  bare veth link        %8.1f Mbit/s\n", bare / 1e6);
      std::printf("  tunnel, Direct        %8.1f Mbit/s   %.2f of bare\n", through_direct / 1e6, through_direct / bare);
      std::printf("  tunnel, Proxy (node)  %8.1f Mbit/s   %.2f of bare (%llu VLESS streams at the node)\n",
                  through_proxy / 1e6, through_proxy / bare, static_cast<unsigned long long>(proxied));
      std::printf("one stream, Direct, 10 runs: min %.1f, median %.1f, max %.1f Mbit/s; min/median %.2f\n",
                  runs.front() / 1e6, median / 1e6, runs.back() / 1e6, runs.front() / median);
      std::printf("100 concurrent uploads, Direct: %.1f Mbit/s in all; one stream in the same run %.1f Mbit/s;"
                  " ratio %.2f\n",
                  hundred / 1e6, one_stream / 1e6, hundred / one_stream);
      const long long sent = hundred_after.sent - hundred_before.sent;
      const long long resent = hundred_after.retransmitted - hundred_before.retransmitted;
      std::printf("  100 uploads: senders sent %lld segments, retransmitted %lld (%.3f %%; target at most 0.5 %%);"
                  " the kernel dropped %lld packets towards the tunnel\n",
                  sent, resent, sent > 0 ? 100.0 * static_cast<double>(resent) / static_cast<double>(sent) : 0.0,
                  tun_tx_dropped());
      std::printf("connections per second through the tunnel (Direct, 8 clients): %.0f\n", cps);
      std::printf("200 sequential connects from 16 source ports, server closes first: median %.2f ms, max %.2f ms,"
                  " %lld over 50 ms\n",
                  sorted_reuse[sorted_reuse.size() / 2], worst, static_cast<long long>(slow));
    }
    for (std::size_t i = 0; i < rounds.size(); ++i) {
      const Round& r = rounds[i];
      std::printf("burst %zu: memory with %llu idle TCP flows: %ld KiB RSS (engine idle %ld KiB, process before"
                  " engine %ld KiB), %.1f KiB per flow\n",
                  i + 1, static_cast<unsigned long long>(r.flows), r.rss_flows, r.rss_idle, rss_before_engine,
                  static_cast<double>(r.rss_flows - r.rss_idle) / kFlows);
      std::printf("  anonymous memory (RssAnon) %.1f KiB per flow; heap in use %.1f KiB per flow\n",
                  static_cast<double>(r.anon_flows - r.anon_idle) / kFlows, (r.heap_flows - r.heap_idle) / 1024 / kFlows);
      std::printf("  after the flows closed (gone from the engine in %.1f s), 1 s later: %ld KiB RSS, %+ld KiB against"
                  " idle (RssAnon %+ld KiB; heap in use %+.0f KiB, %.0f KiB free inside the allocator)\n",
                  r.left_after, r.rss_after, r.rss_after - r.rss_idle, r.anon_after - r.anon_idle,
                  (r.heap_after - r.heap_idle) / 1024, r.heap_free_after / 1024);
    }
    print_drops((*stack)->stats()->dropped);
  }
  node->stop();
  return 0;
}
