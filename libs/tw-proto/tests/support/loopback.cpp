#include "support/loopback.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "tw_proto/tls/record.h"

namespace tw_proto::testing {

asio::awaitable<bool> read_at_least(tcp::socket& socket, Bytes& buffer, std::size_t n) {
  while (buffer.size() < n) {
    Bytes chunk(65536);
    std::error_code code;
    const std::size_t got =
        co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, code));
    if (code || got == 0) co_return false;
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  }
  co_return true;
}

asio::awaitable<bool> read_record(tcp::socket& socket, Bytes& buffer) {
  for (;;) {
    if (tls::whole_record_length(buffer) != 0) co_return true;
    const bool more = co_await read_at_least(socket, buffer, buffer.size() + 1);
    if (!more) co_return false;
  }
}

asio::awaitable<void> send_in_pieces(tcp::socket& socket, ByteView bytes, std::size_t piece,
                                     std::chrono::microseconds pause) {
  socket.set_option(tcp::no_delay(true));
  if (piece == 0) piece = bytes.size();
  asio::steady_timer timer(socket.get_executor());
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    std::error_code code;
    co_await asio::async_write(socket, asio::buffer(bytes.data() + at, n),
                               asio::redirect_error(asio::use_awaitable, code));
    if (code) co_return;
    if (at + n < bytes.size()) {
      timer.expires_after(pause);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, code));
    }
  }
}

void run_pair(std::function<asio::awaitable<void>(tcp::socket)> server,
              std::function<asio::awaitable<void>(std::uint16_t port)> client, std::chrono::seconds limit) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = acceptor.local_endpoint().port();
  int done = 0;
  auto finished = [&done](std::exception_ptr failure) {
    ++done;
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "coroutine threw: " << e.what();
      }
    }
  };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        co_await server(std::move(socket));
      },
      finished);
  asio::co_spawn(io, client(port), finished);
  io.run_for(limit);
  EXPECT_EQ(done, 2) << "loopback pair did not finish in time";
}

}  // namespace tw_proto::testing
