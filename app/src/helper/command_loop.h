#pragma once
// The privileged side's command loop over one GUI connection: reads command lines,
// carries each out, sends events back through one writer task, cuts a client that shows
// no sign of life, and takes the tunnel down whatever ends the connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "helper/helper_state.h"
#include "helper/line_stream.h"
#include "tw/log_gate.h"
#include "helper/ping_hosts.h"
#include "helper/running_session.h"
#include "helper/watchers.h"
#include "tw/async.h"
#include "tw/result.h"
#include "version.h"

namespace tarnwell::helper {

inline constexpr std::uint32_t kHelloVersion = 1;
inline constexpr std::string_view kAppVersion = tarnwell::kVersion;

struct LoopOptions {
  std::chrono::milliseconds read_wait{2'000};        // the longest wait for one line
  std::chrono::milliseconds heartbeat_limit{10'000};  // cut when no line came for longer
  std::chrono::milliseconds writer_drain{1'000};      // for the last events at the end
  std::size_t max_line = tw::json::MAX_LINE_BYTES;
};

struct LoopContext {
  tw::async::RuntimeHandle runtime;
  std::shared_ptr<SessionStarter> starter;
  LoopOptions loop;
  WatchOptions watch;
  PingOptions ping;
  // Tests: sees the connection's record once it is made.
  std::function<void(const std::shared_ptr<HelperState>&)> on_state;
  // Refused clients of the service, logged per user at most once a minute; copies of a
  // context share it.
  std::shared_ptr<tw::log::LogGate> refusals = std::make_shared<tw::log::LogGate>();
};

// Helper mode: serves the connection after the helper's own hello. Success when the GUI
// closed the stream or sent shutdown; else "GUI stopped heart-beating", "oversized
// message" or the read error.
asio::awaitable<tw::Status> command_loop(Stream connection, LoopContext context);

// The part both forms share: set-up, the read loop and the ending, over an admitted
// connection whose hello has been sent.
asio::awaitable<tw::Status> serve_connection(Stream connection, LoopContext context);

// The one writer of the connection: each queued event as one line, until the queue is
// closed and empty or a write fails.
asio::awaitable<void> event_writer(EventReceiver events, Stream write_half);

}  // namespace tarnwell::helper
