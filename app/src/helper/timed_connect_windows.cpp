/*
 * Measures how long a TCP connect takes, blocking the calling thread until it succeeds, fails or
 * meets the deadline. The connect and a timer race on a private io_context: whichever ends first
 * ends the other, so run() returns once both handlers are done.
 */
#include "helper/timed_connect.h"

#include <windows.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

namespace tarnwell::helper::detail {

std::optional<std::chrono::milliseconds> timed_connect(const asio::ip::address_v4& address, std::uint16_t port,
                                                       tw_engine::net::ProtectSocket* protector,
                                                       std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code ec;
  socket.open(asio::ip::tcp::v4(), ec);
  if (ec) return std::nullopt;
  // Asio's sockets are inheritable here; no process we start may hold this one.
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket.native_handle())), HANDLE_FLAG_INHERIT, 0)) {
    return std::nullopt;
  }
  // Before the connect starts, so a refused protect sends nothing; a null protector skips the
  // step.
  if (protector && !protector->protect(socket.native_handle())) return std::nullopt;

  const auto started = Clock::now();
  std::optional<asio::error_code> connected;
  asio::steady_timer limit(io, deadline);
  socket.async_connect(asio::ip::tcp::endpoint(address, port), [&](const asio::error_code& result) {
    connected = result;
    limit.cancel();
  });
  limit.async_wait([&](const asio::error_code& waited) {
    if (!waited) socket.close(ec);  // the deadline passed: the connect ends aborted
  });
  io.run();
  // A set error code converts to true, so an abort by the timer and a refused connect both give
  // nullopt.
  if (!connected || *connected) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
}

}  // namespace tarnwell::helper::detail
