#pragma once
// Protected outbound sockets: every socket the engine opens towards the outside passes
// the protect callback (which binds it to the physical interface) before it connects or
// binds, and a failing callback aborts the socket.

#include <chrono>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/detail/socket_types.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include "tw/result.h"
#include "tw_proto/config.h"

namespace tw_engine::net {

// The OS socket: an int on Linux, a SOCKET on Windows (where Asio's native handle type is
// a class around one).
using NativeSocket = asio::detail::socket_type;

// Called from any worker thread, concurrently.
class ProtectSocket {
 public:
  virtual ~ProtectSocket() = default;
  virtual tw::Status protect(NativeSocket socket) = 0;
};

// Leaves every socket as it is (tests, and a machine without a tunnel).
class NoProtect final : public ProtectSocket {
 public:
  tw::Status protect(NativeSocket) override { return {}; }
};

// "203.0.113.7:443", "[2001:db8::1]:443".
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);

// One connect under `limit` (counted after the protect call); TCP_NODELAY set.
// A connect past its limit fails with std::errc::timed_out and "connect {} timed out".
asio::awaitable<tw::Result<asio::ip::tcp::socket>> connect_tcp(asio::ip::tcp::endpoint endpoint,
                                                                std::chrono::milliseconds limit,
                                                                std::shared_ptr<ProtectSocket> protect);

// Resolves `address` (no lookup for an IP or IP text), then tries each address in turn
// with the full limit each; the last failure is returned. No address: "no addresses for {}".
asio::awaitable<tw::Result<asio::ip::tcp::socket>> connect_host(tw_proto::Address address, std::uint16_t port,
                                                                 std::chrono::milliseconds limit,
                                                                 std::shared_ptr<ProtectSocket> protect);

}  // namespace tw_engine::net
