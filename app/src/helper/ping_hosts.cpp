/*
 * Measures several hosts at once on the blocking pool and sends the answers as one event. Every
 * job is started before the first is awaited, so the measurements overlap while the results keep
 * the order of the hosts.
 */
#include "helper/ping_hosts.h"

namespace tarnwell::helper {

asio::awaitable<void> ping_hosts(std::vector<std::string> hosts, EventSender events,
                                 std::shared_ptr<tw_engine::net::ProtectSocket> protector,
                                 tw::async::RuntimeHandle runtime, PingOptions options) {
  if (hosts.size() > options.max_hosts) hosts.resize(options.max_hosts);
  using Job = decltype(runtime.spawn_blocking(std::function<std::optional<std::uint32_t>()>{}));
  std::vector<Job> jobs;
  jobs.reserve(hosts.size());
  for (const auto& host : hosts) {
    // The job holds its own copies and a share of the lookup pool, so it does not depend on this
    // coroutine's frame.
    std::function<std::optional<std::uint32_t>()> measure = [host, protector, limit = options.limit,
                                                              resolve = options.resolve, lookups = options.lookups] {
      return protected_tcp_ping(host, protector, limit, resolve, lookups.get());
    };
    jobs.push_back(runtime.spawn_blocking(std::move(measure)));  // every job starts now
  }
  tw_protocol::HelperEvent::PingResult result;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    auto ms = co_await std::move(jobs[i]);
    if (!ms) continue;  // a job that panicked gives no entry
    // A host whose measurement failed is still listed, with an empty time.
    result.results.push_back({hosts[i], *ms});
  }
  events.send(std::move(result));
}

}  // namespace tarnwell::helper
