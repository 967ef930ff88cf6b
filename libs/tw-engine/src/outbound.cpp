// The node dial: TCP on a protected socket, REALITY, the VLESS request, the two halves.
#include "tw_engine/outbound.h"

#include <fmt/format.h>

#include "outbound_halves.h"
#include "tw/async/timeout.h"
#include "tw_proto/reality/handshake.h"
#include "tw_proto/vless/client.h"

namespace tw_engine::outbound {

namespace {

// A fixed dial address is used as it is; otherwise the host text is resolved.
asio::awaitable<tw::Result<asio::ip::tcp::socket>> connect_node(const Outbound& outbound) {
  const tw_proto::ClientConfig& config = outbound.config();
  if (config.dial_ip) {
    auto connecting = net::connect_tcp(asio::ip::tcp::endpoint(*config.dial_ip, config.port),
                                       outbound.tcp_connect_timeout(), outbound.protect());
    auto socket = co_await std::move(connecting);
    co_return socket;
  }
  auto connecting = net::connect_host(tw_proto::Address::from_host(config.server), config.port,
                                      outbound.tcp_connect_timeout(), outbound.protect());
  auto socket = co_await std::move(connecting);
  co_return socket;
}

}  // namespace

asio::awaitable<tw::Result<RelayHalves>> connect(std::shared_ptr<Outbound> outbound, tw_proto::vless::Command command,
                                                 tw_proto::Destination destination, Bytes first_bytes) {
  const tw_proto::ClientConfig& config = outbound->config();

  auto connecting = connect_node(*outbound);
  auto socket = co_await std::move(connecting);
  if (socket) {
    outbound->record_connect(tw::Status{});
  } else {
    outbound->record_connect(tw::Status(tw::fail(socket.error())));
    co_return tw::fail(std::move(socket.error()).context(fmt::format("TCP connect to node {}:{}", config.server, config.port)));
  }

  // The handshake's own limit is the dial's; under dial_with_timeout the outer one,
  // started earlier, always ends first.
  auto handshaking = tw_proto::reality::handshake(std::move(*socket), config, outbound->handshake_timeout());
  auto tls = co_await std::move(handshaking);
  if (!tls) co_return tw::fail(tls.error().to_error().context("reality handshake"));

  auto opening = tw_proto::vless::open_stream(std::move(*tls), config, command, std::move(destination),
                                              std::move(first_bytes));
  auto stream = co_await std::move(opening);
  if (!stream) co_return tw::fail(std::move(stream.error()));
  co_return split(std::move(*stream));
}

asio::awaitable<tw::Result<RelayHalves>> dial_with_timeout(std::shared_ptr<Outbound> outbound,
                                                           tw_proto::vless::Command command,
                                                           tw_proto::Destination destination, Bytes first_bytes) {
  const std::string destination_text = destination.fmt();
  const auto limit = outbound->handshake_timeout();
  const auto deadline = Outbound::Clock::now() + limit;
  auto dial = connect(std::move(outbound), command, std::move(destination), std::move(first_bytes));
  auto bounded = tw::async::with_timeout(limit, std::move(dial));
  auto halves = co_await std::move(bounded);
  // A dial cut off by the limit may end with its own error (an aborted read inside the
  // handshake); a failure at or past the deadline is the limit's. A dial that completed
  // keeps its halves, even in the same instant.
  if (!halves && (halves.error().kind() == tw::async::Errc::timeout || Outbound::Clock::now() >= deadline)) {
    co_return tw::fail(tw::Error("handshake timeout for " + destination_text,
                                 std::make_error_code(std::errc::timed_out)));
  }
  co_return halves;
}

std::function<asio::awaitable<tw::Result<RelayHalves>>()> mux_dial(std::shared_ptr<Outbound> outbound) {
  return [outbound = std::move(outbound)] {
    return dial_with_timeout(outbound, tw_proto::vless::Command::Mux,
                             tw_proto::Destination{tw_proto::Address::domain("v1.mux.cool"), 666}, Bytes{});
  };
}

}  // namespace tw_engine::outbound

namespace tw_engine {

asio::awaitable<tw::Result<RelayHalves>> Outbound::dial_tcp(tw_proto::Destination destination, Bytes first_bytes) {
  auto dial = outbound::dial_with_timeout(shared_from_this(), tw_proto::vless::Command::Tcp, std::move(destination),
                                          std::move(first_bytes));
  auto halves = co_await std::move(dial);
  co_return halves;
}

}  // namespace tw_engine
