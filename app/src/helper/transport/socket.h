#pragma once
// The one type of every IPC connection, pipe or TCP. Here a pipe is a Unix socket, so both
// are generic stream sockets. On Windows a pipe is an overlapped file handle, not a socket:
// the connection holds one or the other, and handles made with share() own it together
// (it closes when the last goes), so that a reader and a writer can each hold theirs.

#ifdef _WIN32
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/detail/throw_error.hpp>
#include <asio/error.hpp>
#include <asio/generic/stream_protocol.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/windows/stream_handle.hpp>
#else
#include <asio/generic/stream_protocol.hpp>
#endif

namespace tarnwell::helper::transport {

#ifndef _WIN32
using Socket = asio::generic::stream_protocol::socket;
#else
class Socket {
 public:
  using Pipe = asio::windows::stream_handle;
  using Tcp = asio::ip::tcp::socket;
  using executor_type = asio::any_io_executor;
  using endpoint_type = asio::generic::stream_protocol::endpoint;

  Socket(Pipe pipe) : stream_(std::make_shared<Stream>(std::move(pipe))) {}
  Socket(Tcp tcp) : stream_(std::make_shared<Stream>(std::move(tcp))) {}
  Socket(Socket&&) noexcept = default;
  Socket& operator=(Socket&&) noexcept = default;

  // Another handle on the same connection.
  Socket share() const { return Socket(stream_); }

  executor_type get_executor() {
    return std::visit([](auto& s) -> executor_type { return s.get_executor(); }, *stream_);
  }
  bool is_open() const {
    return std::visit([](const auto& s) { return s.is_open(); }, *stream_);
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return std::visit([&](auto& s) { return s.async_read_some(buffers, std::forward<Token>(token)); }, *stream_);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return std::visit([&](auto& s) { return s.async_write_some(buffers, std::forward<Token>(token)); }, *stream_);
  }

  // A pipe cannot end one direction alone: only closing the last handle ends it.
  void shutdown(asio::socket_base::shutdown_type what, asio::error_code& ec) {
    if (auto* tcp = std::get_if<Tcp>(stream_.get())) {
      tcp->shutdown(what, ec);
    } else {
      ec = asio::error::operation_not_supported;
    }
  }
  void close(asio::error_code& ec) {
    std::visit([&](auto& s) { s.close(ec); }, *stream_);
  }
  // Nothing to switch: overlapped handles never block.
  void native_non_blocking(bool, asio::error_code& ec) { ec = {}; }

  // The socket or the pipe handle, as the system knows it.
  std::uintptr_t native_handle() {
    if (auto* tcp = std::get_if<Tcp>(stream_.get())) return static_cast<asio::detail::socket_type>(tcp->native_handle());
    return reinterpret_cast<std::uintptr_t>(std::get<Pipe>(*stream_).native_handle());
  }

  // The socket addresses of both ends; a pipe has none.
  endpoint_type local_endpoint(asio::error_code& ec) const {
    if (const auto* tcp = std::get_if<Tcp>(stream_.get())) {
      const auto local = tcp->local_endpoint(ec);
      if (ec) return {};
      return endpoint_type(local.data(), local.size(), local.protocol().protocol());
    }
    ec = asio::error::operation_not_supported;
    return {};
  }
  endpoint_type local_endpoint() const {
    asio::error_code ec;
    auto endpoint = local_endpoint(ec);
    asio::detail::throw_error(ec, "local_endpoint");
    return endpoint;
  }
  endpoint_type remote_endpoint() const {
    asio::error_code ec;
    auto endpoint = remote_endpoint(ec);
    asio::detail::throw_error(ec, "remote_endpoint");
    return endpoint;
  }
  // The peer's socket address; a pipe has none.
  endpoint_type remote_endpoint(asio::error_code& ec) const {
    if (const auto* tcp = std::get_if<Tcp>(stream_.get())) {
      const auto peer = tcp->remote_endpoint(ec);
      if (ec) return {};
      return endpoint_type(peer.data(), peer.size(), peer.protocol().protocol());
    }
    ec = asio::error::operation_not_supported;
    return {};
  }

 private:
  using Stream = std::variant<Pipe, Tcp>;

  explicit Socket(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}
  std::shared_ptr<Stream> stream_;
};
#endif

}  // namespace tarnwell::helper::transport
