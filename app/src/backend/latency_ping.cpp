/*
 * Turns a server list into a latency per country in two stages: ping_targets picks the distinct
 * online endpoints, then measure_latencies sends them down one of two paths. Both paths keep
 * results in step with the target vector by index and fold them through record_latency, which
 * settles several servers of one country. Failure is not reported to the caller: it shows as a
 * country with no number or no entry. The caller must keep vpn alive until the coroutine ends,
 * since it is held by reference.
 */
#include "backend/latency_ping.h"

#include <fmt/format.h>

#include <algorithm>

#include "tw/async/timeout.h"
#include "tw/log.h"
#include "tw_api/tcp_ping.h"

namespace tarnwell::backend {

namespace {

constexpr const char* TARGET = "tarnwell::backend";

// The helper's entries are matched against this exact text, so the target a.example on port 443
// must come back as a.example:443.
std::string host_text(const PingTarget& target) { return fmt::format("{}:{}", target.hostname, target.port); }

asio::awaitable<LatencyMap> measure_protected(std::vector<PingTarget> targets, vpn::Vpn& vpn, PingLimits limits) {
  std::vector<std::string> hosts;
  hosts.reserve(targets.size());
  for (const auto& t : targets) hosts.push_back(host_text(t));
  // Stays empty when there is no channel or no answer in time; the loop below then finds no entry
  // and records each target's country with none.
  vpn::PingAnswer answer;
  auto channel = vpn.ping(hosts);
  if (!channel) {
    TW_WARN(TARGET, "helper unavailable for protected ping; latencies unknown");
  } else {
    auto receive = channel->recv();
    auto got = co_await tw::async::with_timeout(limits.helper_answer, std::move(receive));
    if (got) {
      answer = std::move(*got);
    } else {
      TW_WARN(TARGET, "protected ping got no answer from the helper; latencies unknown");
    }
  }
  LatencyMap map;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::optional<std::uint32_t> latency;
    const auto entry = std::find_if(answer.begin(), answer.end(), [&](const auto& e) { return e.host == hosts[i]; });
    if (entry != answer.end()) latency = entry->ms;
    record_latency(map, targets[i].country, latency);
  }
  co_return map;
}

asio::awaitable<LatencyMap> measure_direct(tw::async::RuntimeHandle runtime, std::vector<PingTarget> targets,
                                           PingLimits limits, DirectProbe probe) {
  if (!probe) {
    probe = [](const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
      return tw_api::tcp_ping(host, port, limit);
    };
  }
  // Started together so the probes run side by side; awaited in target order.
  using Job = decltype(runtime.spawn_blocking(std::function<std::optional<std::uint32_t>()>{}));
  std::vector<Job> jobs;
  jobs.reserve(targets.size());
  for (const auto& t : targets) {
    // Holds its own copies of the probe, the target and the limit, so it needs nothing from this
    // coroutine's frame while it runs on another thread.
    std::function<std::optional<std::uint32_t>()> job = [probe, t, limit = limits.direct_probe] {
      return probe(t.hostname, t.port, limit);
    };
    jobs.push_back(runtime.spawn_blocking(std::move(job)));
  }
  LatencyMap map;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto result = co_await std::move(jobs[i]);
    if (!result) continue;  // the job threw or was dropped
    record_latency(map, targets[i].country, *result);
  }
  co_return map;
}

}  // namespace

std::vector<PingTarget> ping_targets(const tw_api::ServerListResponse& list) {
  std::vector<PingTarget> targets;
  for (const auto& server : list.servers) {
    if (server.status != "online") continue;
    const std::uint16_t port = server.port.value_or(443);
    // Compared after the default port is filled in: the same host listed once without a port and
    // once with 443 gives one target.
    const bool seen = std::any_of(targets.begin(), targets.end(), [&](const PingTarget& t) {
      return t.hostname == server.hostname && t.port == port;
    });
    if (!seen) targets.push_back({server.country, server.hostname, port});
  }
  return targets;
}

// try_emplace leaves a country already present untouched, and a failed first server still gives
// its country an entry. Latencies of none, 80, none, 45 and 60 in turn leave 45.
void record_latency(LatencyMap& map, const std::string& country, std::optional<std::uint32_t> latency) {
  auto [it, inserted] = map.try_emplace(country, std::nullopt);
  auto& held = it->second;
  if (!held) {
    held = latency;
  } else if (latency && *latency <= *held) {
    held = latency;
  }
}

asio::awaitable<LatencyMap> measure_latencies(tw::async::RuntimeHandle runtime, std::vector<PingTarget> targets,
                                              bool protected_path, vpn::Vpn& vpn, PingLimits limits,
                                              DirectProbe probe) {
  if (protected_path) {
    auto op = measure_protected(std::move(targets), vpn, limits);
    auto map = co_await std::move(op);
    co_return map;
  }
  auto op = measure_direct(std::move(runtime), std::move(targets), limits, std::move(probe));
  auto map = co_await std::move(op);
  co_return map;
}

}  // namespace tarnwell::backend
