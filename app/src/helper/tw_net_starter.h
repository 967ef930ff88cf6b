#pragma once
// The real session: tw_net::Session behind the RunningSession interface, and the starter
// that runs Session::start with the plan.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "helper/running_session.h"
#include "platform/route_table.h"
#include "tw/async.h"
#include "tw_net/session.h"

namespace tarnwell::helper {

struct TwNetStarterOptions {
  tw::async::RuntimeHandle runtime;
  // The system's route table when empty.
  std::shared_ptr<platform::RouteTable> routes;
  // Tests only: a state folder and root of their own instead of the fixed ones, an
  // in-memory adapter, a node link without a node, canned host lookups.
  std::optional<std::filesystem::path> state_dir;
  std::optional<std::filesystem::path> state_root;
  std::function<tw::Result<tw_net::TunDevice>(const tw_net::SessionConfig&)> create_tun;
  std::function<tw_net::NodeLink(const tw_proto::ClientConfig&, std::shared_ptr<tw_engine::net::ProtectSocket>)>
      make_link;
  decltype(tw_net::SessionDeps::resolve) resolve;
};

class TwNetStarter final : public SessionStarter {
 public:
  explicit TwNetStarter(TwNetStarterOptions options);
  asio::awaitable<tw::Result<std::unique_ptr<RunningSession>>> start(SessionPlan plan) override;

 private:
  TwNetStarterOptions options_;
};

// Wraps a started tw_net::Session.
std::unique_ptr<RunningSession> wrap_session(std::unique_ptr<tw_net::Session> session);

}  // namespace tarnwell::helper
