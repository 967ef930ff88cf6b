#pragma once
// The ping command's task: one measurement per host on the blocking pool, side by side,
// answered with one ping_result in the order of the hosts. The command loop runs one at a
// time.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "helper/helper_state.h"
#include "helper/protected_tcp_ping.h"

namespace tarnwell::helper {

struct PingOptions {
  std::chrono::milliseconds limit{4'000};  // per host, the name lookup included
  std::size_t max_hosts = 64;              // further hosts get no answer
  Resolver resolve;                        // empty: the system's resolver
  // Shared by every ping of the process.
  std::shared_ptr<tw::async::BlockingPool> lookups = make_lookup_pool();
};

asio::awaitable<void> ping_hosts(std::vector<std::string> hosts, EventSender events,
                                 std::shared_ptr<tw_engine::net::ProtectSocket> protector,
                                 tw::async::RuntimeHandle runtime, PingOptions options = {});

}  // namespace tarnwell::helper
