#pragma once
// One live tunnel on the privileged side: everything it changed on the machine and
// everything that keeps it running. start brings it up in a fixed order; drop takes it
// down and undoes the journal.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/address_v4.hpp>

#include "platform/route_table.h"
#include "tw/async/runtime.h"
#include "tw/result.h"
#include "tw_engine/engine.h"
#include "tw_engine/mux.h"
#include "tw_engine/probe.h"
#include "tw_engine/router.h"
#include "tw_engine/stack.h"
#include "tw_net/device.h"
#include "tw_net/journal/journal.h"
#include "tw_net/protect.h"
#include "tw_net/session_config.h"
#include "tw_net/watchdog.h"
#include "tw_net/windows/state_dir.h"
#include "tw_proto/config.h"

namespace tw_net {

namespace session {
// The session's Router: the rules with each extra entry added to the always-direct list
// unless it is there already (ASCII case folded).
tw_engine::Router router_from_spec(const tw_engine::RouterRules& rules, const std::vector<std::string>& extra);
tw_engine::RouterRules merge_always_direct(tw_engine::RouterRules rules, const std::vector<std::string>& extra);
// Takes the state lock, recovers a journal left behind, releases the lock.
tw::Result<journal::RecoverOutcome> recover_state(const std::filesystem::path& state_dir, platform::RouteTable& routes,
                                                  const std::filesystem::path& root = windows::privileged_root());
}  // namespace session

// What the proxy client gives a session for its node: the dialer the engine uses, and
// the operations the session and its watchdog need of it.
struct NodeLink {
  std::shared_ptr<tw_engine::NodeDialer> dialer;
  std::function<void()> close_mux_sessions;
  std::function<std::chrono::steady_clock::duration()> unreachable_for;
  // The node probe through this link; empty: the link cannot probe.
  std::function<asio::awaitable<bool>(tw_engine::ProbeTarget)> probe;
  // The mux.cool sessions that carry proxied UDP; none: the session gets no UDP flows.
  std::shared_ptr<tw_engine::mux::MuxPool> mux_pool;
};

// The real link: the Outbound (REALITY, VLESS, Vision) over protected sockets, with its
// mux pool on `executor`.
NodeLink make_node_link(const tw_proto::ClientConfig& node, std::shared_ptr<tw_engine::net::ProtectSocket> protect,
                        asio::any_io_executor executor);

struct SessionDeps {
  std::shared_ptr<platform::RouteTable> routes;
  tw::async::RuntimeHandle runtime;
  // Builds the node link over protected sockets.
  std::function<NodeLink(const tw_proto::ClientConfig&, std::shared_ptr<tw_engine::net::ProtectSocket>)> make_link;
  // The node's host lookup (host text, node port); empty: the system's resolver.
  std::function<asio::awaitable<tw::Result<std::vector<asio::ip::address>>>(std::string, std::uint16_t)> resolve;
  // The probe through the node before anything changes; none: no probe.
  std::optional<tw_engine::ProbeTarget> probe_target;
  // The adapter: the real device by default; tests give an in-memory one.
  std::function<tw::Result<TunDevice>(const SessionConfig&)> create_tun;
  tw_engine::StackOptions stack_options;
  std::filesystem::path state_root = windows::privileged_root();
};

class Session {
 public:
  static asio::awaitable<tw::Result<std::unique_ptr<Session>>> start(SessionConfig config,
                                                                     tw_proto::ClientConfig node,
                                                                     tw_engine::RouterRules rules, SessionDeps deps);
  // Stops the tunnel; returns the number of undo steps that failed.
  std::uint32_t drop();
  ~Session();

  void update_routing(const tw_engine::RouterRules& rules);
  std::optional<std::uint32_t> traffic_interfaces() const;
  bool has_physical_egress() const;
  std::array<std::uint64_t, 5> stats() const;
  std::string node_address() const;
  // How long node connects have failed on the local path; zero while they do not.
  std::chrono::steady_clock::duration unreachable_for() const;
  // The protect callback the engine runs on every socket, for the privileged side's pings.
  std::shared_ptr<tw_engine::net::ProtectSocket> protect_socket() const { return protect_; }
  // One pass of the node-route watchdog.
  void check_routes();

  const std::vector<std::string>& node_entries() const { return node_entries_; }
  const NodeRouteState& route_state() const { return routes_state_; }
  std::uint32_t tun_index() const { return tun_index_; }

 private:
  friend class SessionStart;  // the steps of start
  Session() = default;

  // Declared first so that it is released last, after everything else is undone.
  std::optional<windows::StateLock> lock_;
  std::unique_ptr<tw_engine::TunStack> stack_;
  std::vector<std::string> node_entries_;
  SessionConfig config_;
  std::unique_ptr<journal::Journal> journal_;
  NodeRouteState routes_state_;
  std::shared_ptr<tw_engine::Engine> engine_;
  NodeLink link_;
  std::shared_ptr<SocketProtector> protector_;
  std::shared_ptr<tw_engine::net::ProtectSocket> protect_;
  std::shared_ptr<platform::RouteTable> routes_;
  std::uint32_t tun_index_ = 0;
  bool started_ = false;
  bool dropped_ = false;
};

// Node addresses from the configuration: the fixed dial address, a literal IPv4 host, or
// the resolver's IPv4 answers in order without adjacent repeats.
std::vector<asio::ip::address_v4> node_ipv4_addresses(const std::vector<asio::ip::address>& resolved);

}  // namespace tw_net
