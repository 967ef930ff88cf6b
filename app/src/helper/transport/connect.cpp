/*
 * Opens the client end of the IPC channel. The address is parsed first, and its form chooses
 * between the pipe path, which retries while the pipe is busy and checks who owns it, and the TCP
 * path, which makes one attempt. Both end in the same Socket type, which connect() splits into
 * halves.
 */
#include "helper/transport/connect.h"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "helper/transport/address.h"
#include "helper/transport/io_error.h"
#include "helper/transport/tcp_socket.h"
#include "tw/async/timeout.h"
#include "tw/log.h"

namespace tarnwell::helper::transport {
namespace {

constexpr const char* kPipeTarget = "tarnwell::helper::transport::pipe";

// The coroutines here take their arguments by value, so their frames keep them alive across each
// suspension.
asio::awaitable<tw::Result<Socket>> connect_pipe(PipeAddress pipe, ConnectOptions options) {
  auto executor = co_await asio::this_coro::executor;
  const std::filesystem::path socket_path = pipe_socket_path(pipe, options.pipe_folder);
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    auto end = options.pipes->open(executor, socket_path);
    if (end) {
      // Checked before the socket is handed out, so no caller can write to a pipe that fails the
      // test. This is final: the open is not retried.
      if (!pipe::owner_trusted(*end)) {
        TW_WARN(kPipeTarget, "{} is not owned by SYSTEM/Administrators — ignoring it (squatted name?)", pipe.path);
        asio::error_code ignored;
        end->socket.close(ignored);
        co_return tw::fail(pipe.path + " has an untrusted owner");
      }
      co_return std::move(end->socket);
    }
    // Only a busy pipe is worth another try. The time is checked before the sleep, so with the
    // defaults a failure at 1990 ms still waits 50 ms and opens once more, at about 2040 ms; a
    // failure there is returned.
    const bool retry = platform::pipe_busy(end.error()) &&
                       std::chrono::steady_clock::now() - started < options.busy_for;
    if (!retry) co_return std::unexpected(std::move(end.error()).context("open " + pipe.path));
    co_await tw::async::sleep_for(options.busy_retry);
  }
}

asio::awaitable<tw::Result<Socket>> connect_tcp(TcpAddress tcp) {
  auto executor = co_await asio::this_coro::executor;
  auto socket = detail::open_tcp(executor, tcp.endpoint.protocol());
  if (!socket) co_return std::unexpected(std::move(socket.error()).context("connect " + tcp.text));
  asio::error_code ec;
  co_await socket->async_connect(tcp.endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return tw::fail(detail::io_error(ec).context("connect " + tcp.text));
  // Set before the socket is given out, so the first line is already sent without delay. On
  // failure the local socket closes as it goes out of scope.
  auto no_delay = detail::set_no_delay(*socket);
  if (!no_delay) co_return std::unexpected(std::move(no_delay.error()));
  co_return Socket(std::move(*socket));
}

}  // namespace

asio::awaitable<tw::Result<Socket>> connect_socket(std::string address, ConnectOptions options) {
  auto parsed = parse_address(address);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  if (auto* pipe = std::get_if<PipeAddress>(&*parsed)) {
    auto op = connect_pipe(std::move(*pipe), std::move(options));
    auto socket = co_await std::move(op);
    // A failed connect travels in the same result, so the error texts reach the caller unchanged.
    co_return socket;
  }
  auto op = connect_tcp(std::get<TcpAddress>(std::move(*parsed)));
  auto socket = co_await std::move(op);
  co_return socket;
}

asio::awaitable<tw::Result<Halves>> connect(std::string address, ConnectOptions options) {
  auto op = connect_socket(std::move(address), std::move(options));
  auto socket = co_await std::move(op);
  if (!socket) co_return std::unexpected(std::move(socket.error()));
  co_return split(std::move(*socket));
}

namespace pipe {

bool owner_trusted(const platform::PipeEnd& end) {
  // The owner lookup may itself have failed. That counts as a refusal, and the log keeps the
  // system's error number.
  if (!end.peer) {
    TW_WARN(kPipeTarget, "GetSecurityInfo on the service pipe failed ({})", end.peer.error().os_code());
    return false;
  }
  return platform::owner_trusted(*end.peer);
}

}  // namespace pipe

}  // namespace tarnwell::helper::transport
