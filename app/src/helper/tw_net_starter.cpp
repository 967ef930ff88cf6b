#include "helper/tw_net_starter.h"

namespace tarnwell::helper {

namespace {

class TwNetSession final : public RunningSession {
 public:
  explicit TwNetSession(std::unique_ptr<tw_net::Session> session) : session_(std::move(session)) {}

  void teardown() override {
    if (!session_) return;
    (void)session_->drop();
    session_.reset();
  }
  void update_routing(const tw_engine::RouterRules& rules) override { session_->update_routing(rules); }
  TrafficCounters counters() const override {
    const auto stats = session_->stats();
    return {stats[1], stats[0]};  // bytes queued to the adapter, bytes read from it
  }
  void check_routes() override { session_->check_routes(); }
  std::optional<std::uint32_t> traffic_interfaces() const override { return session_->traffic_interfaces(); }
  bool has_physical_egress() const override { return session_->has_physical_egress(); }
  std::chrono::steady_clock::duration unreachable_for() const override { return session_->unreachable_for(); }
  std::shared_ptr<tw_engine::net::ProtectSocket> protector() const override { return session_->protect_socket(); }
  std::string node_address() const override { return session_->node_address(); }

 private:
  std::unique_ptr<tw_net::Session> session_;
};

}  // namespace

std::unique_ptr<RunningSession> wrap_session(std::unique_ptr<tw_net::Session> session) {
  return std::make_unique<TwNetSession>(std::move(session));
}

TwNetStarter::TwNetStarter(TwNetStarterOptions options) : options_(std::move(options)) {
  if (!options_.routes) options_.routes = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
}

asio::awaitable<tw::Result<std::unique_ptr<RunningSession>>> TwNetStarter::start(SessionPlan plan) {
  tw_net::SessionDeps deps;
  deps.routes = options_.routes;
  deps.runtime = options_.runtime;
  deps.probe_target = std::move(plan.probe);
  deps.create_tun = options_.create_tun;
  deps.resolve = options_.resolve;
  if (options_.state_root) deps.state_root = *options_.state_root;
  if (options_.state_dir) plan.config.state_dir = *options_.state_dir;
  if (options_.make_link) {
    deps.make_link = options_.make_link;
  } else {
    deps.make_link = [executor = options_.runtime.executor()](const tw_proto::ClientConfig& node,
                                                              std::shared_ptr<tw_engine::net::ProtectSocket> protect) {
      return tw_net::make_node_link(node, std::move(protect), executor);
    };
  }
  auto op = tw_net::Session::start(std::move(plan.config), std::move(plan.node), std::move(plan.rules), std::move(deps));
  auto started = co_await std::move(op);
  if (!started) co_return tw::fail(std::move(started).error());
  co_return wrap_session(std::move(*started));
}

}  // namespace tarnwell::helper
