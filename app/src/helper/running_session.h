#pragma once
// The running network session as the privileged side's handlers and watchers see it, and
// the starter that brings one up. The real pair wraps tw_net::Session; tests use fakes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "tw/result.h"
#include "tw_engine/net.h"
#include "tw_engine/probe.h"
#include "tw_engine/router.h"
#include "tw_net/session_config.h"
#include "tw_proto/config.h"

namespace tarnwell::helper {

// What the start handler builds for the session task.
struct SessionPlan {
  tw_proto::ClientConfig node;
  tw_engine::RouterRules rules;
  tw_net::SessionConfig config;
  std::optional<tw_engine::ProbeTarget> probe;
};

// The packet engine's byte totals since it started.
struct TrafficCounters {
  std::uint64_t rx = 0;  // written to the adapter: received from the network
  std::uint64_t tx = 0;  // read from the adapter: sent by the machine's applications
};

class RunningSession {
 public:
  virtual ~RunningSession() = default;

  // Stops the packet engine, closes the mux sessions and undoes the journal. It blocks,
  // so callers run it on the blocking pool; it is called once.
  virtual void teardown() = 0;

  // Installs a router built from these rules and the node's own entries, and reroutes.
  virtual void update_routing(const tw_engine::RouterRules& rules) = 0;
  virtual TrafficCounters counters() const = 0;
  // One pass of the node-route watchdog.
  virtual void check_routes() = 0;
  // The first interface other than the adapter and the physical egress that the traffic
  // would take, or none.
  virtual std::optional<std::uint32_t> traffic_interfaces() const = 0;
  virtual bool has_physical_egress() const = 0;
  // How long node connects have failed on the local path; zero while they do not.
  virtual std::chrono::steady_clock::duration unreachable_for() const = 0;
  // The socket-protect callback of the session's engine.
  virtual std::shared_ptr<tw_engine::net::ProtectSocket> protector() const = 0;
  // The node's IPv4 address text: the server text when it is one, else the first resolved.
  virtual std::string node_address() const = 0;
};

class SessionStarter {
 public:
  virtual ~SessionStarter() = default;
  // Brings a session up. Cancelling it before it returns rolls back what it did.
  virtual asio::awaitable<tw::Result<std::unique_ptr<RunningSession>>> start(SessionPlan plan) = 0;
};

}  // namespace tarnwell::helper
