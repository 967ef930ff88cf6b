#pragma once
// The stand-in controller of TARNWELL_MOCK: no privileged side, nothing changed on the
// machine. A start plays probing, then connected (or failed for a server named in
// TARNWELL_MOCK_FAIL) and a random walk of plausible traffic statistics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "tw/async/broadcast.h"
#include "tw/async/runtime.h"
#include "vpn/vpn.h"

namespace tarnwell::vpn {

// What the mock shares with its start tasks: a start or a stop changes the generation, and
// a task whose number is no longer current ends without another event.
struct MockShared {
  std::atomic<std::uint64_t> generation{0};
};

struct MockVpnOptions {
  std::chrono::milliseconds connect_delay{1100};
  std::chrono::milliseconds stats_period{1000};
  // How the start tasks wait; empty: the runtime's timers.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
  // Uniform numbers in [0, 1); empty: a generator seeded by the system.
  std::function<double()> random;
};

class MockVpn final : public Vpn {
 public:
  explicit MockVpn(tw::async::RuntimeHandle runtime, MockVpnOptions options = {});

  tw::async::OneshotReceiver<PrepareResult> ready() override;
  void start(tw_protocol::StartParams params) override;
  void stop() override;
  void update_routing(tw_protocol::RoutingSpec routing) override;
  void set_adblock(std::shared_ptr<const std::vector<std::string>> domains) override;
  std::optional<tw::async::OneshotReceiver<PingAnswer>> ping(std::vector<std::string> hosts) override;
  tw::async::BroadcastReceiver<TunnelEvent> subscribe() override;
  void shutdown() override;

 private:
  struct StartTask {
    std::vector<std::string> fail_list;
    std::string server;
    std::shared_ptr<MockShared> shared;
    tw::async::BroadcastSender<TunnelEvent> events;
    std::uint64_t number = 0;
    MockVpnOptions options;
  };
  static asio::awaitable<void> run_start(StartTask task);

  tw::async::RuntimeHandle runtime_;
  tw::async::BroadcastSender<TunnelEvent> events_;
  std::shared_ptr<MockShared> shared_ = std::make_shared<MockShared>();
  MockVpnOptions options_;
};

}  // namespace tarnwell::vpn
