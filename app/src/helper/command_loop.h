#pragma once
// The privileged side's command loop over one GUI connection: reads command lines,
// carries each out, sends events back through one writer task, cuts a client that shows
// no sign of life, and takes the tunnel down whatever ends the connection.

#include <atomic>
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
inline constexpr std::size_t kMaxUnreadEventBytes = std::size_t{8} << 20;

struct LoopOptions {
  std::chrono::milliseconds read_wait{2'000};        // the longest wait for one line
  std::chrono::milliseconds heartbeat_limit{10'000};  // cut when no line came for longer
  std::chrono::milliseconds writer_drain{1'000};      // for the last events at the end
  std::size_t max_line = tw::json::MAX_LINE_BYTES;
  std::size_t max_unread = kMaxUnreadEventBytes;     // events waiting for the client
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
// message", "GUI stopped reading its events" or the read error.
asio::awaitable<tw::Status> command_loop(Stream connection, LoopContext context);

// The part both forms share: set-up, the read loop and the ending, over an admitted
// connection whose hello has been sent.
asio::awaitable<tw::Status> serve_connection(Stream connection, LoopContext context);

// The one writer of the connection: each queued event as one line, until the queue is
// closed and empty or a write fails. When more than `max_unread` bytes of lines wait for
// a client that does not read them, the client is taken as stalled: `stalled` is set, the
// connection is cut in both directions, which ends the read loop too, and the rest of the
// events are dropped.
asio::awaitable<void> event_writer(EventReceiver events, Stream write_half,
                                   std::size_t max_unread = kMaxUnreadEventBytes,
                                   std::shared_ptr<std::atomic<bool>> stalled = {});

}  // namespace tarnwell::helper
