#pragma once
// The TCP connect time to a host: the latency of a node while no tunnel is up.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>

#include "tw/result.h"

namespace tw_api {

// A blocking name lookup: every address of the answer, in its order.
using Resolver = std::function<tw::Result<std::vector<asio::ip::address>>(const std::string& host, std::uint16_t port)>;
// getaddrinfo: names and address literals.
Resolver system_resolver();

// Whole milliseconds of the connect to the first IPv4 address of `host`, at least 1;
// none when the name does not resolve, has no IPv4 address, or the connect fails or
// passes the timeout. The timeout bounds the name lookup and the connect together.
std::optional<std::uint32_t> tcp_ping(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds timeout, const Resolver& resolve = {});

}  // namespace tw_api
