/*
 * Plays a tunnel session with timers and random numbers. Each start takes the next generation
 * number and spawns a task that broadcasts the states and then statistics until it finds its
 * number outdated. Another start or a stop outdates it by raising the generation, which the task
 * reads after each sleep. The task has its own copies of what it needs and shares the generation,
 * so it doesn't depend on the controller's lifetime.
 */
#include "vpn/mock_vpn.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>

#include "tw/async/timeout.h"
#include "tw/json/debug.h"
#include "tw/log.h"
#include "vpn/fail_list.h"

namespace tarnwell::vpn {

namespace {

constexpr const char* kTarget = "tarnwell::vpn";
constexpr std::size_t kEventCapacity = 64;

// One generator per thread needs no lock, even when a task resumes on another worker.
double system_random() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // 53 random bits: uniform in [0, 1), never 1.
  return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

// Fractions dropped, negative values giving 0.
std::uint64_t bytes_per_second(double mbit_per_second) {
  // A megabit is 1,000,000 bits and a bit 0.125 bytes, so 58 gives 7,250,000.
  const double v = mbit_per_second * 1'000'000.0 * 0.125;
  // Written as a negation so that NaN gives 0 too.
  if (!(v > 0)) return 0;
  // Converting a double of 2^64 or more to 64 bits is undefined, so such values stop at the
  // maximum.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

MockVpn::MockVpn(tw::async::RuntimeHandle runtime, MockVpnOptions options)
    : runtime_(std::move(runtime)),
      events_(tw::async::Broadcast<TunnelEvent>::make(kEventCapacity)),
      options_(std::move(options)) {
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds d) { return tw::async::sleep_for(d); };
  if (!options_.random) options_.random = system_random;
}

tw::async::OneshotReceiver<PrepareResult> MockVpn::ready() {
  auto [tx, rx] = tw::async::Oneshot<PrepareResult>::make();
  (void)tx.send(PrepareResult{});
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(rx);
}

void MockVpn::start(tw_protocol::StartParams params) {
  // fetch_add returns the old value: the first start gets number 1, and a stop then makes the
  // generation 2, which ends task 1.
  const std::uint64_t number = shared_->generation.fetch_add(1) + 1;
  std::vector<std::string> fail_list = fail_list_from_environment();
  TW_INFO(kTarget, "mock vpn: start {} (sni {})", params.server, params.sni);
  runtime_.spawn(run_start(StartTask{std::move(fail_list), std::move(params.server), shared_, events_, number, options_}));
}

void MockVpn::stop() {
  // Raised before the event goes out, so a task that wakes after it finds itself outdated.
  shared_->generation.fetch_add(1);
  events_.send(TunnelEvent::State{TunnelState::stopped, std::nullopt});
}

void MockVpn::update_routing(tw_protocol::RoutingSpec routing) {
  TW_INFO(kTarget, "mock vpn: routing hot-swap ({} suffixes, {} cidrs, geoip {}, adblock {})",
          routing.direct_suffixes.size(), routing.direct_cidrs.size(), tw::json::debug(routing.direct_geoip),
          routing.adblock);
}

void MockVpn::set_adblock(std::shared_ptr<const std::vector<std::string>>) {}

std::optional<tw::async::OneshotReceiver<PingAnswer>> MockVpn::ping(std::vector<std::string>) {
  return std::nullopt;
}

tw::async::BroadcastReceiver<TunnelEvent> MockVpn::subscribe() { return events_.subscribe(); }

void MockVpn::shutdown() {}

asio::awaitable<void> MockVpn::run_start(StartTask task) {
  auto current = [&task] { return task.shared->generation.load() == task.number; };
  task.events.send(TunnelEvent::State{TunnelState::probing, std::nullopt});
  auto probe_op = task.options.sleep(task.options.connect_delay);
  co_await std::move(probe_op);
  if (!current()) co_return;
  if (listed_to_fail(task.fail_list, task.server)) {
    task.events.send(TunnelEvent::State{TunnelState::failed, "probe failed (mock)"});
    co_return;
  }
  task.events.send(TunnelEvent::State{TunnelState::connected, std::nullopt});

  // Rates in Mbit/s.
  double down = 58 + 10 * task.options.random();
  double up = 13 + 4 * task.options.random();
  std::uint64_t received = 0, sent = 0;
  for (;;) {
    auto tick_op = task.options.sleep(task.options.stats_period);
    co_await std::move(tick_op);
    if (!current()) co_return;
    // The step runs from -3.6 to just under 4.4 and averages +0.4, a slow climb held between 20
    // and 95. The upload's step averages +0.15.
    down = std::min(95.0, std::max(20.0, down + (task.options.random() - 0.45) * 8));
    up = std::min(28.0, std::max(6.0, up + (task.options.random() - 0.45) * 3));
    const std::uint64_t rx_bps = bytes_per_second(down);
    const std::uint64_t tx_bps = bytes_per_second(up);
    // Each tick adds one second's worth of bytes, in line with the default period of 1000 ms.
    received += rx_bps;
    sent += tx_bps;
    task.events.send(TunnelEvent::Stats{received, sent, rx_bps, tx_bps});
  }
}

}  // namespace tarnwell::vpn
