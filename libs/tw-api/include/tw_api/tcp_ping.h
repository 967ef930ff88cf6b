#pragma once
// The TCP connect time to a host: the latency of a node while no tunnel is up.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tw_api {

// Whole milliseconds of the connect to the first IPv4 address of `host`, at least 1;
// none when the name does not resolve, has no IPv4 address, or the connect fails or
// passes the timeout. The timeout bounds the name lookup and the connect together.
std::optional<std::uint32_t> tcp_ping(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds timeout);

}  // namespace tw_api
