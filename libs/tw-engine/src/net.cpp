// Protected TCP connects: the socket is made by hand so that the protect callback sees it
// before its first packet.
#include "tw_engine/net.h"

#include <asio/detail/socket_types.hpp>  // the socket constants, of Linux or Winsock
#include <asio/ip/tcp.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "os_calls.h"
#include "tw/async/timeout.h"

namespace tw_engine::net {

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint) {
  if (endpoint.address().is_v6()) return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

namespace {

asio::awaitable<tw::Status> wait_connected(asio::ip::tcp::socket& socket) {
  co_await socket.async_wait(asio::ip::tcp::socket::wait_write, asio::use_awaitable);
  const int error = os::connect_error(socket.native_handle());
  if (error != 0) co_return tw::fail(tw::Error::from_os(error));
  co_return tw::Status{};
}

}  // namespace

asio::awaitable<tw::Result<asio::ip::tcp::socket>> connect_tcp(asio::ip::tcp::endpoint endpoint,
                                                                std::chrono::milliseconds limit,
                                                                std::shared_ptr<ProtectSocket> protect) {
  const int family = endpoint.address().is_v6() ? AF_INET6 : AF_INET;
  const os::Socket fd = os::open(family, SOCK_STREAM, IPPROTO_TCP);
  if (fd == os::kInvalid) co_return tw::fail(tw::Error::from_os(os::last_error()));
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  asio::error_code ec;
  socket.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    os::close(fd);
    co_return tw::fail(tw::Error(ec.message(), ec));
  }
  if (protect) {
    tw::Status protected_ok = protect->protect(fd);
    if (!protected_ok) co_return tw::fail(std::move(protected_ok.error()));
  }
  bool pending = false;
  if (!os::start_connect(fd, endpoint, pending)) co_return tw::fail(tw::Error::from_os(os::last_error()));
  if (pending) {
    auto bounded = tw::async::with_timeout(limit, wait_connected(socket));
    auto done = co_await std::move(bounded);
    if (!done) {
      if (done.error().kind() == tw::async::Errc::timeout) {
        co_return tw::fail(tw::Error(fmt::format("connect {} timed out", endpoint_text(endpoint)),
                                     std::make_error_code(std::errc::timed_out)));
      }
      co_return tw::fail(std::move(done.error()));
    }
  }
  if (!os::set_no_delay(fd)) co_return tw::fail(tw::Error::from_os(os::last_error()));
  co_return std::move(socket);
}

asio::awaitable<tw::Result<asio::ip::tcp::socket>> connect_host(tw_proto::Address address, std::uint16_t port,
                                                                 std::chrono::milliseconds limit,
                                                                 std::shared_ptr<ProtectSocket> protect) {
  std::vector<asio::ip::tcp::endpoint> endpoints;
  if (const auto* ip = address.as_ip()) {
    endpoints.emplace_back(*ip, port);
  } else {
    const std::string& name = *address.as_domain();
    asio::error_code ec;
    const auto literal = asio::ip::make_address(name, ec);
    if (!ec) {
      endpoints.emplace_back(literal, port);
    } else {
      asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
      const std::string service = std::to_string(port);
      auto resolving = resolver.async_resolve(name, service, asio::experimental::as_tuple(asio::use_awaitable));
      auto [rec, results] = co_await std::move(resolving);
      if (rec) co_return tw::fail(tw::Error(rec.message(), rec));
      for (const auto& entry : results) endpoints.push_back(entry.endpoint());
      if (endpoints.empty()) {
        co_return tw::fail(tw::Error("no addresses for " + name,
                                     std::make_error_code(std::errc::no_such_device_or_address)));
      }
    }
  }
  tw::Error last("no addresses");
  for (const auto& endpoint : endpoints) {
    auto connect = connect_tcp(endpoint, limit, protect);
    auto socket = co_await std::move(connect);
    if (socket) co_return std::move(*socket);
    last = std::move(socket.error());
  }
  co_return tw::fail(std::move(last));
}

}  // namespace tw_engine::net
