#pragma once
// The engine side of the lwIP bridge: the port functions lwIP and the bridge call
// (lwip_log_sink, lwip_rand, sys_now, declared in bridge.h), the building blocks they are made
// of, and span-taking forms of the bridge calls the stack thread makes.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tw/log.h"
#include "tw_lwip/bridge.h"

namespace tw_lwip_sys {

// Bridge lines are logged under this target.
inline constexpr std::string_view log_target = "lwip";

// Debug for priorities below 6 and for a full send buffer (the caller retries), Error
// otherwise.
tw::log::Level sink_level(int priority, std::string_view text);

// Connections refused for want of a free PCB are logged once a minute on the thread that
// runs lwIP; this logs the count of the others once their minute is over at `now`.
void flush_held_logs(std::chrono::steady_clock::time_point now);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// One xorshift64 step (13, 7, 17).
std::uint64_t xorshift64(std::uint64_t state);

// The seed of lwip_rand's per-thread state: nanoseconds since the Unix epoch plus 1
// (wrapping), or 0x9E3779B97F4A7C15 for a clock set before the epoch.
std::uint64_t rand_seed(std::chrono::system_clock::time_point now);

// bridge_input for a packet in a span (a bridge_input_result); a length above INT32_MAX
// is refused.
int input(std::span<const std::uint8_t> packet);

// bridge_udp_sendto between two IPv4 endpoints; a length above INT32_MAX does nothing.
void udp_sendto_v4(std::span<const std::uint8_t, 4> from_addr, std::uint16_t from_port,
                   std::span<const std::uint8_t, 4> to_addr, std::uint16_t to_port,
                   std::span<const std::uint8_t> payload);

}  // namespace tw_lwip_sys
