#pragma once
// One latency measurement: the TCP connect time to a host, over a socket bound to the
// physical interface when a protector is given. It blocks; callers run it on the
// blocking pool.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

#include "tw/async/blocking_pool.h"
#include "tw/result.h"
#include "tw_engine/net.h"

namespace tarnwell::helper {

struct PingTarget {
  std::string host;
  std::uint16_t port = 443;
  bool operator==(const PingTarget&) const = default;
};

// "host:port" when the text after the last ':' is digits only, optionally after one '+',
// and fits 16 bits; otherwise the whole text is the host and the port is 443.
PingTarget split_ping_target(std::string_view target);

// A blocking name lookup: every address of the answer, in its order.
using Resolver = std::function<tw::Result<std::vector<asio::ip::address>>(const std::string& host, std::uint16_t port)>;
// The system's resolver (names and address literals).
Resolver system_resolver();

// The threads that name lookups of pings run on: as many as a ping has hosts at most, so
// that one ping's lookups run side by side. A lookup that hangs keeps its thread until it
// returns; later lookups wait for a free one within their own limits. No thread is made
// beyond these.
inline constexpr std::size_t kLookupThreads = 64;
std::shared_ptr<tw::async::BlockingPool> make_lookup_pool(std::size_t threads = kLookupThreads);

// Whole milliseconds of the connect, at least 1; none when the lookup fails or finds no
// IPv4 address, the socket cannot be made or protected, or the connect fails or passes
// the limit. With a lookup pool the limit bounds the lookup and the connect together: a
// lookup that hangs cannot hold the measurement past it. Without one the lookup runs on
// the caller's thread.
std::optional<std::uint32_t> protected_tcp_ping(std::string_view target,
                                                std::shared_ptr<tw_engine::net::ProtectSocket> protector,
                                                std::chrono::milliseconds limit, const Resolver& resolve = {},
                                                tw::async::BlockingPool* lookups = nullptr);

}  // namespace tarnwell::helper
