#pragma once
// The connect of one latency measurement, on the system's own sockets.

#include <chrono>
#include <cstdint>
#include <optional>

#include <asio/ip/address_v4.hpp>

#include "tw_engine/net.h"

namespace tarnwell::helper::detail {

// A new TCP socket, handed to `protector` (when given) before it connects to
// address:port by the deadline: how long the connect took, or none when the socket
// cannot be made or protected or the connect fails or passes the deadline.
std::optional<std::chrono::milliseconds> timed_connect(const asio::ip::address_v4& address, std::uint16_t port,
                                                       tw_engine::net::ProtectSocket* protector,
                                                       std::chrono::steady_clock::time_point deadline);

}  // namespace tarnwell::helper::detail
