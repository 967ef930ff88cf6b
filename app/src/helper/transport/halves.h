#pragma once
// A connection as two owned halves, so that a link's reader task and writer task can own
// one each. Both share the socket underneath; it closes when the last half goes.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "helper/transport/socket.h"
#include "tw/result.h"

namespace tarnwell::helper::transport {

class ReadHalf {
 public:
  explicit ReadHalf(std::shared_ptr<Socket> socket) : socket_(std::move(socket)) {}
  ReadHalf(ReadHalf&&) noexcept = default;
  ReadHalf& operator=(ReadHalf&&) noexcept = default;

  // Reads what has arrived into `into`: the number of bytes, 0 at the end of the stream. A
  // read cancelled while it waits has taken nothing.
  asio::awaitable<tw::Result<std::size_t>> read_some(std::span<char> into);

 private:
  std::shared_ptr<Socket> socket_;
};

class WriteHalf {
 public:
  explicit WriteHalf(std::shared_ptr<Socket> socket) : socket_(std::move(socket)) {}
  WriteHalf(WriteHalf&&) noexcept = default;
  WriteHalf& operator=(WriteHalf&&) noexcept = default;

  // Writes every byte before it returns. A write cut short by a cancellation may have sent
  // part of them: drop the connection then.
  asio::awaitable<tw::Status> write_all(std::string_view bytes);
  // Ends the sending direction: the peer reads the end of the stream.
  tw::Status shutdown();

 private:
  std::shared_ptr<Socket> socket_;
};

struct Halves {
  ReadHalf read;
  WriteHalf write;
};

// The halves may then be used from two tasks at once, one each.
Halves split(Socket socket);

}  // namespace tarnwell::helper::transport
