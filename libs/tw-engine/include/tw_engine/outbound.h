#pragma once
// The way to the node: a TCP connection on a protected socket, the TLS 1.3 handshake with
// REALITY, the VLESS request (with Vision for a Vision flow), and the stream split into a
// reading and a writing half. One Outbound per session, shared by the engine, the mux
// pool and every dial in flight.
//
//   auto outbound = tw_engine::Outbound::make(config, protect);
//   auto engine = tw_engine::Engine::make(outbound, router, protect);  // as its NodeDialer
//   auto halves = co_await tw_engine::outbound::dial_with_timeout(outbound, Command::Tcp, dest, first);
//   mux::MuxPool pool(outbound::mux_dial(outbound), executor);
//   outbound->unreachable_for();  // how long node connects have failed on the local path

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "tw/result.h"
#include "tw_engine/engine.h"
#include "tw_engine/net.h"
#include "tw_engine/relay.h"
#include "tw_proto/config.h"
#include "tw_proto/vless/request.h"

namespace tw_engine {

struct OutboundOptions {
  std::chrono::milliseconds tcp_connect_timeout{10'000};  // each address of the node
  std::chrono::milliseconds handshake_timeout{60'000};    // the whole dial, TCP connect included
};

// Always owned by a shared_ptr (make()): every dial in flight holds a reference.
class Outbound final : public NodeDialer, public std::enable_shared_from_this<Outbound> {
 public:
  using Clock = std::chrono::steady_clock;

  Outbound(tw_proto::ClientConfig config, std::shared_ptr<net::ProtectSocket> protect, OutboundOptions options = {});
  static std::shared_ptr<Outbound> make(tw_proto::ClientConfig config, std::shared_ptr<net::ProtectSocket> protect,
                                        OutboundOptions options = {}) {
    return std::make_shared<Outbound>(std::move(config), std::move(protect), options);
  }

  const tw_proto::ClientConfig& config() const { return config_; }
  std::chrono::milliseconds tcp_connect_timeout() const { return options_.tcp_connect_timeout; }
  std::chrono::milliseconds handshake_timeout() const { return options_.handshake_timeout; }
  const std::shared_ptr<net::ProtectSocket>& protect() const { return protect_; }

  // Notes the outcome of one node TCP connect: success stops the clock, a local-path
  // failure (network unreachable, address not available) starts it unless it runs
  // already, anything else leaves it alone.
  void record_connect(const tw::Status& outcome) { record_connect(outcome, Clock::now()); }
  void record_connect(const tw::Status& outcome, Clock::time_point now);
  // How long node connects have been failing on the local path; nullopt while they are not.
  std::optional<Clock::duration> unreachable_for() const { return unreachable_for(Clock::now()); }
  std::optional<Clock::duration> unreachable_for(Clock::time_point now) const;

  // The engine's TCP flows: a VLESS TCP stream under the dial's time limit.
  asio::awaitable<tw::Result<RelayHalves>> dial_tcp(tw_proto::Destination destination, Bytes first_bytes) override;

 private:
  const tw_proto::ClientConfig config_;
  const std::shared_ptr<net::ProtectSocket> protect_;
  const OutboundOptions options_;
  mutable std::mutex unreachable_mu_;
  std::optional<Clock::time_point> unreachable_since_;
};

namespace outbound {

// Whether a connect failure says the local path is gone: network unreachable or address
// not available, as an OS code, a plain kind, or only in the text of a wrapped error.
bool is_local_path_error(const tw::Error& error);

// The node dial without a time limit of its own. Failures: "TCP connect to node {}:{}"
// (the configured host text), "reality handshake", "send VLESS header".
asio::awaitable<tw::Result<RelayHalves>> connect(std::shared_ptr<Outbound> outbound, tw_proto::vless::Command command,
                                                 tw_proto::Destination destination, Bytes first_bytes);

// The node dial under the Outbound's handshake limit; past it "handshake timeout for {}"
// with the destination (not the node).
asio::awaitable<tw::Result<RelayHalves>> dial_with_timeout(std::shared_ptr<Outbound> outbound,
                                                           tw_proto::vless::Command command,
                                                           tw_proto::Destination destination, Bytes first_bytes);

// The dial of a mux.cool session (the pool's MuxDial): the mux command to v1.mux.cool
// port 666 under the dial's limit, nothing sent first.
std::function<asio::awaitable<tw::Result<RelayHalves>>()> mux_dial(std::shared_ptr<Outbound> outbound);

}  // namespace outbound
}  // namespace tw_engine
