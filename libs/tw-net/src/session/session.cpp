#include "tw_net/session.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tw/async/timeout.h"
#include "tw_engine/udp.h"
#include "tw/log.h"
#include "tw_net/net_error.h"
#include "tw_net/routes.h"

namespace tw_net {
namespace {

constexpr const char* kTarget = "tw_net::session";
constexpr auto kResolveTimeout = std::chrono::seconds(10);

// The engine's protect callback over the session's protector.
class ProtectorCallback final : public tw_engine::net::ProtectSocket {
 public:
  explicit ProtectorCallback(std::shared_ptr<SocketProtector> protector) : protector_(std::move(protector)) {}
  tw::Status protect(tw_engine::net::NativeSocket socket) override { return protector_->protect(socket); }

 private:
  std::shared_ptr<SocketProtector> protector_;
};

bool is_node_host_route(const routes::PlannedRoute& route) {
  return route.scoped || (route.prefix == 32 && route.dest.is_v4());
}

std::optional<asio::ip::address_v4> literal_ipv4(const std::string& text) {
  std::error_code error;
  auto address = asio::ip::make_address_v4(text, error);
  if (error) return std::nullopt;
  return address;
}

asio::awaitable<tw::Result<std::vector<asio::ip::address>>> resolve(std::string host, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  auto [error, results] =
      co_await resolver.async_resolve(host, std::to_string(port), asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return tw::fail(tw::Error(error.message(), error));
  std::vector<asio::ip::address> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address());
  co_return addresses;
}

std::string joined(const std::vector<asio::ip::address_v4>& addresses) {
  std::string out;
  for (const auto& a : addresses) out += (out.empty() ? "" : ", ") + a.to_string();
  return out;
}

}  // namespace

std::vector<asio::ip::address_v4> node_ipv4_addresses(const std::vector<asio::ip::address>& resolved) {
  std::vector<asio::ip::address_v4> out;
  for (const auto& address : resolved) {
    if (!address.is_v4()) continue;
    if (!out.empty() && out.back() == address.to_v4()) continue;
    out.push_back(address.to_v4());
  }
  return out;
}

namespace session {

tw::Result<journal::RecoverOutcome> recover_state(const std::filesystem::path& state_dir, platform::RouteTable& routes,
                                                  const std::filesystem::path& root) {
  auto lock = windows::StateLock::acquire(state_dir, root);
  if (!lock) return tw::fail(std::move(lock).error());
  return journal::Journal::recover(state_dir, routes);
}

}  // namespace session

// The steps of Session::start, in order, each on the session it builds.
class SessionStart {
 public:
  // Undoes a start that fails once the journal exists: the journal rolled back, the mux
  // sessions closed, then the adapter let go. The adapter is held here so that it goes
  // after the rollback, which deletes its routes while it is still there.
  class Rollback {
   public:
    explicit Rollback(Session& s) : s_(&s) {}
    ~Rollback() { (void)roll_back(); }
    Rollback(const Rollback&) = delete;
    Rollback& operator=(const Rollback&) = delete;

    // The number of undo steps that failed; nothing is done twice, nor after disarm().
    std::uint32_t roll_back() {
      if (s_ == nullptr) return 0;
      Session& s = *std::exchange(s_, nullptr);
      const std::uint32_t failed = std::move(*s.journal_).rollback();
      s.journal_.reset();
      close_mux(s);
      adapter.reset();
      return failed;
    }
    // The start succeeded: the session owns what was done.
    void disarm() { s_ = nullptr; }

    std::optional<TunDevice> adapter;

   private:
    Session* s_;
  };

  static void close_mux(const Session& s) {
    if (s.link_.close_mux_sessions) s.link_.close_mux_sessions();
  }

  // 1-3: own the network state, undo what a crashed session left, refuse another VPN.
  static tw::Status own_network_state(Session& s, const SessionConfig& config, const SessionDeps& deps) {
    platform::RouteTable& table = *deps.routes;
    auto lock = windows::StateLock::acquire(config.state_dir, deps.state_root);
    if (!lock) return tw::fail(std::move(lock).error());
    s.lock_.emplace(std::move(*lock));
    auto recovered = journal::Journal::recover(config.state_dir, table);
    if (!recovered) return tw::fail(std::move(recovered).error());
    if (const auto* done = std::get_if<journal::Recovered>(&*recovered)) {
      TW_WARN(kTarget, "recovered {} network change(s) left by a previous session", done->count);
    }
    if (const auto foreign = routes::foreign_split_route(table)) {
      TW_WARN(kTarget, "another tunnel (interface #{}) already routes 0.0.0.0/1 or 128.0.0.0/1; not starting", *foreign);
      return tw::fail(NetError::other_vpn(*foreign).to_error());
    }
    return {};
  }

  // 4-7: the node's IPv4 addresses; the node dials the first unless it has its own.
  static asio::awaitable<tw::Result<std::vector<asio::ip::address_v4>>> node_addresses(Session& s,
                                                                                       tw_proto::ClientConfig& node,
                                                                                       const SessionDeps& deps) {
    std::vector<asio::ip::address_v4> addresses;
    if (node.dial_ip && node.dial_ip->is_v4()) {
      addresses.push_back(node.dial_ip->to_v4());
    } else if (auto literal = literal_ipv4(node.server)) {
      addresses.push_back(*literal);
    } else {
      auto lookup = deps.resolve ? deps.resolve(node.server, node.port) : resolve(node.server, node.port);
      auto bounded = tw::async::with_timeout(kResolveTimeout, std::move(lookup));
      auto resolved = co_await std::move(bounded);
      if (!resolved) co_return tw::fail(std::move(resolved).error().context("resolve node " + node.server));
      addresses = node_ipv4_addresses(*resolved);
    }
    if (addresses.empty()) co_return tw::fail("node " + node.server + " has no IPv4 address");
    if (!node.dial_ip) node.dial_ip = asio::ip::address(addresses.front());
    s.node_entries_.push_back(node.server);
    for (const auto& a : addresses) s.node_entries_.push_back(a.to_string());
    co_return addresses;
  }

  // 8-10: the engine over protected sockets, and the probe before anything changes.
  static asio::awaitable<tw::Status> engine_and_probe(Session& s, const tw_proto::ClientConfig& node,
                                                      const tw_engine::RouterRules& rules, const SessionDeps& deps) {
    s.protector_ = std::make_shared<SocketProtector>(deps.routes);
    auto protect = std::make_shared<ProtectorCallback>(s.protector_);
    s.protect_ = protect;
    s.link_ = deps.make_link(node, protect);
    s.engine_ = tw_engine::Engine::make(s.link_.dialer, session::router_from_spec(rules, s.node_entries_), protect);
    if (deps.probe_target && s.link_.probe) {
      const bool probed = co_await s.link_.probe(*deps.probe_target);
      if (!probed) {
        close_mux(s);
        co_return tw::fail(NetError::probe_failed().to_error());
      }
      TW_INFO(kTarget, "node probe OK");
    }
    co_return tw::Status{};
  }

  // 14: the adapter, held by the rollback until the session owns it.
  static tw::Status adapter(Session& s, const SessionConfig& config, const SessionDeps& deps, Rollback& rollback) {
    auto tun = deps.create_tun ? deps.create_tun(config) : device::create_tun_device(config, deps.runtime.executor());
    if (!tun) return tw::fail(std::move(tun).error());
    rollback.adapter.emplace(std::move(*tun));
    s.tun_index_ = rollback.adapter->if_index;
    s.protector_->set_tunnel_index(rollback.adapter->if_index);
    return {};
  }

  // 15-22: routes, journal first, and the adapter's DNS servers; then which node host
  // routes the watchdog keeps.
  static tw::Status routes_and_dns(Session& s, const SessionConfig& config, const TunDevice& tun,
                                   const std::vector<routes::NodeEgress>& egresses) {
    platform::RouteTable& table = *s.routes_;
    auto& state = s.routes_state_;
    state.egress = routes::physical_egress(table, tun.if_index);
    const auto plan = routes::plan_routes(tun.if_index, egresses, config.ipv6, std::nullopt);
    std::vector<routes::PlannedRoute> candidates;
    for (const auto& r : plan) {
      if (is_node_host_route(r)) candidates.push_back(r);
    }
    auto added = routes::apply_routes(table, *s.journal_, plan);
    if (!added) return tw::fail(std::move(added).error());
    for (const auto& r : *added) {
      if (is_node_host_route(r)) state.node_routes.push_back(r);
    }
    (void)s.protector_->current_interface();
    if (auto dns = windows::set_adapter_dns(config, tun); !dns) return dns;
    const auto missing = routes::missing_routes(table, candidates);
    for (const auto& r : candidates) {
      if (std::find(missing.begin(), missing.end(), r) == missing.end()) state.watched_routes.push_back(r);
    }
    return {};
  }

  // 23-25: the packet engine takes over the adapter, with the UDP flow table over the
  // link's mux sessions.
  static tw::Status packet_engine(Session& s, const SessionDeps& deps, const TunDevice& tun) {
    tw_engine::StackOptions stack_options = deps.stack_options;
    if (!stack_options.make_udp_flows && s.link_.mux_pool) {
      stack_options.make_udp_flows = [executor = deps.runtime.executor(), pool = s.link_.mux_pool] {
        return std::unique_ptr<tw_engine::UdpFlows>(std::make_unique<tw_engine::udp::FlowTable>(executor, pool));
      };
    }
    auto stack = tw_engine::TunStack::start(deps.runtime, s.engine_, tun.device, std::move(stack_options));
    if (!stack) return tw::fail(std::move(stack).error());
    s.stack_ = std::move(*stack);
    return {};
  }
};

asio::awaitable<tw::Result<std::unique_ptr<Session>>> Session::start(SessionConfig config, tw_proto::ClientConfig node,
                                                                     tw_engine::RouterRules rules, SessionDeps deps) {
  std::unique_ptr<Session> s(new Session());
  s->config_ = config;
  s->routes_ = deps.routes;
  platform::RouteTable& table = *deps.routes;

  if (auto owned = SessionStart::own_network_state(*s, config, deps); !owned) co_return tw::fail(std::move(owned).error());
  auto addresses = co_await SessionStart::node_addresses(*s, node, deps);
  if (!addresses) co_return tw::fail(std::move(addresses).error());
  auto engine = co_await SessionStart::engine_and_probe(*s, node, rules, deps);
  if (!engine) co_return tw::fail(std::move(engine).error());
  std::vector<routes::NodeEgress> egresses;
  for (const auto& a : *addresses) egresses.push_back({a, routes::egress_to(table, asio::ip::address(a))});

  // 12-13: the journal; from here a failed step rolls back all before it.
  auto created = journal::Journal::create(config.state_dir, table, deps.state_root);
  if (!created) co_return tw::fail(std::move(created).error());
  s->journal_ = std::make_unique<journal::Journal>(std::move(*created));
  SessionStart::Rollback rollback(*s);
  if (auto made = SessionStart::adapter(*s, config, deps, rollback); !made) co_return tw::fail(std::move(made).error());
  const TunDevice& tun = *rollback.adapter;
  if (auto setup = SessionStart::routes_and_dns(*s, config, tun, egresses); !setup) {
    const std::uint32_t failed = rollback.roll_back();
    co_return tw::fail(std::move(setup).error().context(
        fmt::format("network setup failed (rolled back, {} undo step(s) failed)", failed)));
  }
  if (auto stack = SessionStart::packet_engine(*s, deps, tun); !stack) co_return tw::fail(std::move(stack).error());
  TW_INFO(kTarget, "VPN up on {} ({} → [{}])", tun.name, config.tun_addr.to_string(), joined(*addresses));

  auto& state = s->routes_state_;
  state.node_addrs = *addresses;
  state.journal = s->journal_.get();
  state.tun_index = tun.if_index;
  state.protector = s->protector_.get();
  s->started_ = true;
  rollback.disarm();
  co_return std::move(s);
}

std::uint32_t Session::drop() {
  if (!started_ || dropped_) return 0;
  dropped_ = true;
  if (stack_) {
    stack_->stop();
    // Where packets were lost this session, for telling a slow link from a full engine.
    if (const std::string drops = tw_engine::drop_summary(stack_->stats()->dropped); !drops.empty()) {
      TW_INFO(kTarget, "packets dropped in the engine: {}", drops);
    }
    stack_.reset();
  }
  if (link_.close_mux_sessions) link_.close_mux_sessions();
  std::uint32_t failed = 0;
  std::vector<std::string> failed_steps;
  if (journal_) {
    failed = std::move(*journal_).rollback(&failed_steps);
    journal_.reset();
    routes_state_.journal = nullptr;
  }
  if (failed_steps.empty()) {
    TW_INFO(kTarget, "VPN down ({} undo step(s) failed)", failed);
  } else {
    // Which steps failed, so that a failure can be told from a route that went with the adapter.
    TW_INFO(kTarget, "VPN down ({} undo step(s) failed: {})", failed, fmt::join(failed_steps, "; "));
  }
  lock_.reset();  // last: the next session cannot start before the rollback is done
  return failed;
}

Session::~Session() { drop(); }

void Session::update_routing(const tw_engine::RouterRules& rules) {
  if (!stack_) return;
  stack_->update_router(session::router_from_spec(rules, node_entries_));
}

std::optional<std::uint32_t> Session::traffic_interfaces() const {
  const auto physical = routes_state_.egress ? std::optional(routes_state_.egress->if_index) : std::nullopt;
  return routes::traffic_interfaces(*routes_, tun_index_, physical);
}

bool Session::has_physical_egress() const { return routes::physical_egress(*routes_, tun_index_).has_value(); }

std::array<std::uint64_t, 5> Session::stats() const {
  if (!stack_) return {};
  const auto& s = *stack_->stats();
  return {s.tun_bytes_read.load(), s.tun_bytes_queued.load(), s.live_tcp_flows.load(), s.live_udp_flows.load(),
          s.tcp_accepted.load()};
}

std::string Session::node_address() const {
  for (const auto& entry : node_entries_) {
    if (entry.size() <= 15 && literal_ipv4(entry)) return entry;
  }
  return node_entries_.empty() ? std::string() : node_entries_.front();
}

std::chrono::steady_clock::duration Session::unreachable_for() const {
  return link_.unreachable_for ? link_.unreachable_for() : std::chrono::steady_clock::duration::zero();
}

void Session::check_routes() {
  WatchdogHooks hooks;
  hooks.unreachable_for = link_.unreachable_for;
  hooks.close_mux_sessions = link_.close_mux_sessions;
  RouteWatchdog::check(routes_state_, *routes_, hooks);
}

}  // namespace tw_net
