#pragma once
// A NodeDialer over the proxy client's own pieces (REALITY handshake, VLESS request),
// for tests and benchmarks that reach the test node before the engine's outbound dial
// exists.

#include <memory>

#include "tw/async/timeout.h"
#include "tw_engine/engine.h"
#include "tw_engine/net.h"
#include "tw_proto/reality/handshake.h"
#include "tw_proto/vless/client.h"

namespace tw_engine::testing {

class VlessReadHalf final : public RelayRead {
 public:
  explicit VlessReadHalf(tw_proto::vless::VlessReader r) : r_(std::move(r)) {}
  asio::awaitable<ChunkResult> read_chunk() override {
    auto chunk = co_await r_.read_chunk();
    if (!chunk) co_return tw::fail(std::move(chunk.error()));
    if (!*chunk) co_return std::optional<Bytes>{};
    co_return std::optional<Bytes>(std::move(**chunk));
  }

 private:
  tw_proto::vless::VlessReader r_;
};

class VlessWriteHalf final : public RelayWrite {
 public:
  explicit VlessWriteHalf(tw_proto::vless::VlessWriter w) : w_(std::move(w)) {}
  asio::awaitable<tw::Status> write_all(Bytes chunk) override {
    auto writing = w_.write_all(chunk);
    tw::Status s = co_await std::move(writing);
    co_return s;
  }
  asio::awaitable<tw::Status> shutdown() override {
    if (shut_) co_return tw::Status{};
    shut_ = true;
    tw::Status s = co_await w_.shutdown();
    co_return s;
  }

 private:
  tw_proto::vless::VlessWriter w_;
  bool shut_ = false;
};

class TestNodeDialer final : public NodeDialer {
 public:
  TestNodeDialer(tw_proto::ClientConfig config, asio::ip::tcp::endpoint node,
                 std::shared_ptr<net::ProtectSocket> protect)
      : config_(std::move(config)), node_(node), protect_(std::move(protect)) {}

  asio::awaitable<tw::Result<RelayHalves>> dial_tcp(Destination destination, Bytes first_bytes) override {
    auto bounded = tw::async::with_timeout(std::chrono::seconds(20), dial(destination, std::move(first_bytes)));
    auto r = co_await std::move(bounded);
    if (!r && r.error().kind() == tw::async::Errc::timeout) {
      co_return tw::fail(tw::Error("handshake timeout for " + destination.fmt()));
    }
    co_return r;
  }

 private:
  asio::awaitable<tw::Result<RelayHalves>> dial(Destination destination, Bytes first_bytes) {
    auto connecting = net::connect_tcp(node_, std::chrono::seconds(10), protect_);
    auto socket = co_await std::move(connecting);
    if (!socket) co_return tw::fail(std::move(socket.error()).context("TCP connect to node"));
    auto handshaking = tw_proto::reality::handshake(std::move(*socket), config_, std::chrono::seconds(10));
    auto tls = co_await std::move(handshaking);
    if (!tls) co_return tw::fail(tw::Error(tls.error().text()).context("reality handshake"));
    auto opening = tw_proto::vless::open_stream(std::move(*tls), config_, tw_proto::vless::Command::Tcp,
                                                destination, std::move(first_bytes));
    auto stream = co_await std::move(opening);
    if (!stream) co_return tw::fail(std::move(stream.error()));
    co_return RelayHalves{std::make_unique<VlessReadHalf>(std::move(stream->reader)),
                          std::make_unique<VlessWriteHalf>(std::move(stream->writer))};
  }

  tw_proto::ClientConfig config_;
  asio::ip::tcp::endpoint node_;
  std::shared_ptr<net::ProtectSocket> protect_;
};

}  // namespace tw_engine::testing
