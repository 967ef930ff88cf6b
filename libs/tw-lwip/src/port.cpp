// Port functions that lwIP and the bridge call on the stack thread.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "tw/log_gate.h"
#include "tw_lwip/sys.h"

namespace tw_lwip_sys {

namespace {

// Gives lwIP what it expects from its platform, namely a log sink, random numbers and a
// millisecond clock, and wraps two bridge calls in size-checked spans. A log line first meets the
// gate for refused connections, then gets its level, and is turned into valid UTF-8 before it is
// logged. The gate and the random state are thread-local, so flush_held_logs has to run on the
// thread that logged the refusals; elsewhere it would look at another gate.
constexpr int error_priority = 6;
// A full send buffer is routine: the flow retries after the next acknowledgement.
constexpr std::string_view send_buffer_full = "[Bridge] tcp_write: err=-1 ";
// A SYN beyond the last free PCB, which a client retries: logged once a minute.
constexpr std::string_view no_pcb = "[Bridge] tcp_accept_cb: no accept fn or no pcb";

// The stack thread's own record of refused connections.
tw::log::LogGate& refused_accepts() {
  thread_local tw::log::LogGate gate;
  return gate;
}

void log_refused_count(std::uint64_t count) {
  TW_LOG(tw::log::Level::Error, log_target, "[Bridge] tcp_accept_cb: {} more connection(s) refused in the last minute",
         count);
}
constexpr std::uint64_t pre_epoch_seed = 0x9E3779B97F4A7C15ULL;
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of s, or 0.
std::size_t valid_sequence_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  // Needs a non-empty s, because byte(0) is read unchecked; lossy_utf8 calls this only while text
  // remains.
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  // 0xC0 and 0xC1 fall through to 0: they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) return continuation(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (b0 == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (b0 == 0xED && byte(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (b0 == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && byte(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

tw::log::Level sink_level(int priority, std::string_view text) {
  // The prefix ends in a space, so at priority 6 "err=-1 len=..." becomes Debug while "err=-16
  // len=..." stays an Error.
  if (priority < error_priority || text.starts_with(send_buffer_full)) {
    return tw::log::Level::Debug;
  }
  return tw::log::Level::Error;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t n = valid_sequence_length(text);
    // Skipping one byte, not a whole sequence, resumes the scan at the next possible start. The
    // surrogate ED A0 80 becomes three replacement characters, and valid text after a broken byte
    // survives.
    if (n == 0) {
      out += replacement;
      text.remove_prefix(1);
    } else {
      out += text.substr(0, n);
      text.remove_prefix(n);
    }
  }
  return out;
}

// Zero maps to itself and nothing else maps to zero, so a nonzero state never gets stuck. From 1
// the three steps give 0x2001, 0x2041 and 0x40822041.
std::uint64_t xorshift64(std::uint64_t x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

std::uint64_t rand_seed(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) {
    return pre_epoch_seed;
  }
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The added 1 keeps a clock standing exactly at the epoch from yielding the useless seed 0.
  return static_cast<std::uint64_t>(nanos) + 1;
}

int input(std::span<const std::uint8_t> packet) {
  // The bridge takes a signed 32-bit length, which a larger size would not survive.
  if (packet.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return BRIDGE_INPUT_REFUSED;
  return bridge_input(packet.data(), static_cast<std::int32_t>(packet.size()));
}

void udp_sendto_v4(std::span<const std::uint8_t, 4> from_addr, std::uint16_t from_port,
                   std::span<const std::uint8_t, 4> to_addr, std::uint16_t to_port,
                   std::span<const std::uint8_t> payload) {
  if (payload.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return;
  bridge_udp_sendto(from_addr.data(), from_port, to_addr.data(), to_port, 0, payload.data(),
                    static_cast<std::int32_t>(payload.size()));
}

// After five refusals in a row, the first was logged at once and the other four are reported here
// as one count, once their minute is over.
void flush_held_logs(std::chrono::steady_clock::time_point now) {
  for (const auto& [key, count] : refused_accepts().take_due(now)) log_refused_count(count);
}

}  // namespace tw_lwip_sys

extern "C" void lwip_log_sink(int priority, const char* text) {
  const std::string_view raw = text != nullptr ? std::string_view(text) : std::string_view();
  if (raw == tw_lwip_sys::no_pcb) {
    const auto admitted = tw_lwip_sys::refused_accepts().admit(0, std::chrono::steady_clock::now());
    // The count held from the earlier period goes out before the new line, keeping the log in
    // order.
    if (admitted.earlier > 0) tw_lwip_sys::log_refused_count(admitted.earlier);
    if (!admitted.first) return;
  }
  const auto level = tw_lwip_sys::sink_level(priority, raw);
  TW_LOG(level, tw_lwip_sys::log_target, "{}", tw_lwip_sys::lossy_utf8(raw));
}

extern "C" std::uint32_t lwip_rand(void) {
  thread_local std::uint64_t state = 0;
  // Zero doubles as "not seeded yet", which works because xorshift64 never returns to it.
  if (state == 0) state = tw_lwip_sys::rand_seed(std::chrono::system_clock::now());
  state = tw_lwip_sys::xorshift64(state);
  return static_cast<std::uint32_t>(state >> 32);
}

extern "C" std::uint32_t sys_now(void) {
  // Time counts from the first call, and the 32-bit result wraps after about 49.7 days, so callers
  // should compare differences rather than absolute values.
  static const auto start = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs.count()) * 1000 +
                                    static_cast<std::uint64_t>(nanos.count()) / 1'000'000);
}
