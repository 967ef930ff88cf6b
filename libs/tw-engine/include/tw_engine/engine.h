#pragma once
// The engine of one tunnel session: the current router, the way to the node, and the
// protected direct connects. Shared by reference count between the session, the packet
// engine and its flows.

#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <asio/awaitable.hpp>

#include "tw/result.h"
#include "tw_engine/net.h"
#include "tw_engine/relay.h"
#include "tw_engine/router.h"
#include "tw_proto/config.h"

namespace tw_engine {

using tw_proto::Destination;

// What a TCP flow routed Proxy needs from the proxy client: one VLESS TCP stream to the
// destination through the node, the first bytes sent with the request, the whole dial
// under the client's own handshake limit ("handshake timeout for {}").
class NodeDialer {
 public:
  virtual ~NodeDialer() = default;
  virtual asio::awaitable<tw::Result<RelayHalves>> dial_tcp(Destination destination, Bytes first_bytes) = 0;
};

struct EngineOptions {
  std::chrono::milliseconds direct_connect_timeout{60'000};  // the whole direct connect
  std::chrono::milliseconds direct_attempt_timeout{10'000};  // each address
};

class Engine {
 public:
  Engine(std::shared_ptr<NodeDialer> node, Router first, std::shared_ptr<net::ProtectSocket> protect,
         EngineOptions options = {});
  static std::shared_ptr<Engine> make(std::shared_ptr<NodeDialer> node, Router first,
                                      std::shared_ptr<net::ProtectSocket> protect, EngineOptions options = {}) {
    return std::make_shared<Engine>(std::move(node), std::move(first), std::move(protect), options);
  }

  // The current router; the lock is held only to copy the reference.
  std::shared_ptr<const Router> router() const;
  void set_router(Router router);

  // A protected direct TCP connection, "direct connect timeout {}" past its limit.
  asio::awaitable<tw::Result<RelayHalves>> connect_direct(Destination destination);
  asio::awaitable<tw::Result<RelayHalves>> dial_node(Destination destination, Bytes first_bytes);

  const std::shared_ptr<net::ProtectSocket>& protect() const { return protect_; }

 private:
  std::shared_ptr<NodeDialer> node_;
  std::shared_ptr<net::ProtectSocket> protect_;
  EngineOptions options_;
  mutable std::shared_mutex router_mu_;
  std::shared_ptr<const Router> router_;
};

namespace outbound {

// A direct TCP connection on a protected socket, each address under `attempt_limit`;
// failures under "direct connect {}". Sends nothing.
asio::awaitable<tw::Result<RelayHalves>> connect_direct(Destination destination,
                                                        std::shared_ptr<net::ProtectSocket> protect,
                                                        std::chrono::milliseconds attempt_limit);

}  // namespace outbound
}  // namespace tw_engine
