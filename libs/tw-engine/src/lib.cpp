// The engine of one session: its router behind a lock held only to copy or swap the
// reference, and the two ways out.
#include <fmt/format.h>

#include "tw/async/timeout.h"
#include "tw_engine/engine.h"
#include "tw_engine/stream.h"

namespace tw_engine {

Engine::Engine(std::shared_ptr<NodeDialer> node, Router first, std::shared_ptr<net::ProtectSocket> protect,
               EngineOptions options)
    : node_(std::move(node)),
      protect_(std::move(protect)),
      options_(options),
      router_(std::make_shared<const Router>(std::move(first))) {}

std::shared_ptr<const Router> Engine::router() const {
  std::shared_lock lock(router_mu_);
  return router_;
}

void Engine::set_router(Router router) {
  auto fresh = std::make_shared<const Router>(std::move(router));
  std::unique_lock lock(router_mu_);
  router_.swap(fresh);
  lock.unlock();  // the old router is freed outside the lock
}

asio::awaitable<tw::Result<RelayHalves>> Engine::connect_direct(Destination destination) {
  auto bounded = tw::async::with_timeout(
      options_.direct_connect_timeout,
      outbound::connect_direct(destination, protect_, options_.direct_attempt_timeout));
  auto r = co_await std::move(bounded);
  if (!r && r.error().kind() == tw::async::Errc::timeout) {
    co_return tw::fail(tw::Error("direct connect timeout " + destination.fmt(),
                                 std::make_error_code(std::errc::timed_out)));
  }
  co_return r;
}

asio::awaitable<tw::Result<RelayHalves>> Engine::dial_node(Destination destination, Bytes first_bytes) {
  if (!node_) co_return tw::fail(tw::Error("no node to dial"));
  auto dial = node_->dial_tcp(std::move(destination), std::move(first_bytes));
  auto r = co_await std::move(dial);
  co_return r;
}

namespace outbound {

asio::awaitable<tw::Result<RelayHalves>> connect_direct(Destination destination,
                                                        std::shared_ptr<net::ProtectSocket> protect,
                                                        std::chrono::milliseconds attempt_limit) {
  auto connect = net::connect_host(destination.address, destination.port, attempt_limit, protect);
  auto socket = co_await std::move(connect);
  if (!socket) co_return tw::fail(std::move(socket.error()).context("direct connect " + destination.fmt()));
  co_return stream::split(std::move(*socket));
}

}  // namespace outbound
}  // namespace tw_engine
