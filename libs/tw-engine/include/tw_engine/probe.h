#pragma once
// The node probe: one small HTTP request through the node over the same dial every
// proxied connection uses, before the session changes anything on the machine. Only a
// reply that starts like an HTTP response passes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "tw/result.h"
#include "tw_engine/relay.h"

namespace tw_engine {
class Outbound;
}

namespace tw_engine::probe {

inline constexpr const char* kLogTarget = "tw_engine::probe";
// A host of the service that answers plain HTTP on port 80 at the default path.
inline constexpr const char* kDefaultProbeHost = "ping.tarnwell.net";

struct ProbeTarget {
  std::string host = kDefaultProbeHost;  // a name, or IPv4 or IPv6 text
  std::string path = "/api/v1/ping/";
  std::chrono::milliseconds timeout{8'000};  // the whole probe, dial included
  std::uint16_t port = 80;
};

// "GET {path} HTTP/1.1" with the host alone (never the port) in Host.
std::string request_text(const ProbeTarget& target);

// Whether the first bytes of the reply are "HTTP" (exact case).
bool looks_like_http(const Bytes& reply_start);

// The exchange: true or false for a completed one, the dial's or the read's error.
asio::awaitable<tw::Result<bool>> run(std::shared_ptr<Outbound> outbound, ProbeTarget target, std::string request);

// The exchange under the target's limit; every failure is logged and gives false.
asio::awaitable<bool> probe_node(std::shared_ptr<Outbound> outbound, ProbeTarget target);

}  // namespace tw_engine::probe

namespace tw_engine {
using probe::ProbeTarget;
}
