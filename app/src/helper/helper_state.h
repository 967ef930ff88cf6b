#pragma once
// The per-connection record of the privileged side, behind one async mutex: the running
// session, the stored lists, the last start and the start numbers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/running_session.h"
#include "tw/async.h"
#include "tw_protocol/protocol.h"

namespace tarnwell::helper {

inline constexpr const char* kLogTarget = "tarnwell::helper";

using EventSender = tw::async::UnboundedSender<tw_protocol::HelperEvent>;
using EventReceiver = tw::async::UnboundedReceiver<tw_protocol::HelperEvent>;

struct HelperState {
  HelperState(tw::async::RuntimeHandle runtime, std::shared_ptr<SessionStarter> starter);
  // A session still held here is handed to the blocking pool for its teardown.
  ~HelperState();
  HelperState(const HelperState&) = delete;
  HelperState& operator=(const HelperState&) = delete;

  const tw::async::RuntimeHandle runtime;
  const std::shared_ptr<SessionStarter> starter;

  tw::async::AsyncMutex mutex;
  // Everything below is read and written under `mutex`.
  std::unique_ptr<RunningSession> session;
  tw_protocol::RoutingSpec routing;
  std::vector<std::string> adblock;
  std::optional<tw_protocol::StartParams> last_start;
  std::optional<std::chrono::steady_clock::time_point> last_restart;
  std::uint64_t start_seq = 0;
  // The session task of the newest start, so that a later start or stop can cancel it
  // while it is still inside the session start and await its rollback.
  tw::async::TaskHandle<void> start_task;

  // One unit held by every teardown job for as long as it runs, also when its waiter went
  // away, so that the next start and the connection's end can wait for all of them.
  static constexpr std::size_t kTeardownUnits = std::size_t{1} << 20;
  tw::async::Semaphore teardowns{kTeardownUnits};
};

// Runs the session's teardown on the blocking pool and waits for it; a panic in it is
// swallowed. Nothing is locked while it runs.
asio::awaitable<void> drop_on_pool(std::shared_ptr<HelperState> state, std::unique_ptr<RunningSession> session);

// Returns once no teardown of drop_on_pool is running any more.
asio::awaitable<void> await_teardowns(std::shared_ptr<HelperState> state);

// Hands the session to the blocking pool for its teardown without waiting for it: for the
// few paths where nobody is left to wait (a record going away, a cancelled task).
void drop_detached(tw::async::RuntimeHandle runtime, std::unique_ptr<RunningSession> session);

// The error's whole chain, as failure details and log lines show it.
std::string chain(const tw::Error& error);

}  // namespace tarnwell::helper
