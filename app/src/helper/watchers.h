#pragma once
// The two periodic tasks beside a served client: traffic statistics every second, and the
// path watch every two seconds (the node-route watchdog's tick, the report of another
// interface taking the traffic, and the restart of a session whose node stays unreachable).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "helper/helper_state.h"
#include "tw_protocol/protocol.h"

namespace tarnwell::helper {

struct WatchOptions {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  std::chrono::milliseconds stats_period{1'000};
  std::chrono::milliseconds path_period{2'000};
  std::chrono::seconds restart_after{20};    // node connects failing at least this long
  std::chrono::seconds restart_spacing{60};  // at least this long between two restarts
  Clock clock = std::chrono::steady_clock::now;
};

// The rates between two samples of the counters.
class StatsMeter {
 public:
  tw_protocol::HelperEvent::Stats sample(TrafficCounters counters, std::chrono::steady_clock::time_point now);
  // No session: the next sample starts over with rates 0.
  void forget() { last_.reset(); }

 private:
  struct Sample {
    TrafficCounters counters;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Sample> last_;
};

// One tick of the path watch over a locked HelperState: the watchdog pass, the traffic
// report and the restart decision. Returns the parameters to restart with, if any.
class PathWatcher {
 public:
  explicit PathWatcher(WatchOptions options = {}) : options_(std::move(options)) {}
  std::optional<tw_protocol::StartParams> tick(HelperState& state, const EventSender& events);

 private:
  WatchOptions options_;
  bool taken_ = false;
  std::uint32_t taken_by_ = 0;
};

// A restart the path watcher asks of the command loop, which carries it out between two
// commands, so that a stop or start of the client is never overtaken by it. `seq` is the
// start number the restart was decided under: a start or stop since then voids it.
struct RestartRequest {
  tw_protocol::StartParams params;
  std::uint64_t seq = 0;
};
using RestartSender = tw::async::UnboundedSender<RestartRequest>;
using RestartReceiver = tw::async::UnboundedReceiver<RestartRequest>;

asio::awaitable<void> stats_watch(std::shared_ptr<HelperState> state, EventSender events, WatchOptions options = {});
asio::awaitable<void> path_watch(std::shared_ptr<HelperState> state, EventSender events, RestartSender restarts,
                                 WatchOptions options = {});

}  // namespace tarnwell::helper
