#pragma once
// The latency of every online server, per country: measured by the privileged side over
// sockets bound to the physical interface while the tunnel is up (a probe from here would
// measure the tunnel), directly with tw_api::tcp_ping otherwise.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "tw/async/runtime.h"
#include "tw_api/records/servers.h"
#include "vpn/vpn.h"

namespace tarnwell::backend {

// Country code to the lowest latency in whole milliseconds; none when no server of the
// country answered.
using LatencyMap = std::map<std::string, std::optional<std::uint32_t>>;

struct PingTarget {
  std::string country;
  std::string hostname;
  std::uint16_t port = 443;
  bool operator==(const PingTarget&) const = default;
};

// Online servers in the answer's order, port 443 when absent, one target per hostname and
// port (the first server of the pair names the country).
std::vector<PingTarget> ping_targets(const tw_api::ServerListResponse& list);

// Inserts the country, then keeps the smaller latency; an absent one never replaces a
// present one.
void record_latency(LatencyMap& map, const std::string& country, std::optional<std::uint32_t> latency);

// The direct probe: host, port, time limit.
using DirectProbe = std::function<std::optional<std::uint32_t>(const std::string&, std::uint16_t,
                                                               std::chrono::milliseconds)>;

struct PingLimits {
  std::chrono::milliseconds helper_answer{std::chrono::seconds(10)};
  std::chrono::milliseconds direct_probe{std::chrono::seconds(4)};
};

// Every target recorded once. `protected_path` asks the privileged side through `vpn`;
// otherwise every target is probed on the blocking pool of `runtime` side by side.
asio::awaitable<LatencyMap> measure_latencies(tw::async::RuntimeHandle runtime, std::vector<PingTarget> targets,
                                              bool protected_path, vpn::Vpn& vpn, PingLimits limits = {},
                                              DirectProbe probe = {});

}  // namespace tarnwell::backend
