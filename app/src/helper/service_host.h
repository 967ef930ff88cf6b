#pragma once
// The service shell around the client sessions: the dispatcher call, the service main
// with its control handler and status reports, and the serve loop that accepts one pipe
// client after the other, run by the service or in the foreground until Ctrl+C.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "helper/command_loop.h"
#include "helper/install/installer.h"  // the service's name
#include "helper/recovery.h"
#include "platform/known_folders.h"
#include "platform/pipe.h"
#include "platform/service_dispatcher.h"
#include "tw/async.h"
#include "tw/result.h"

namespace tarnwell::helper::service::win {

inline constexpr const char* kLogTarget = "tarnwell::helper::service::win";
inline constexpr std::uint32_t kStopWaitHint = 20'000;

struct ServiceOptions {
  platform::ServiceDispatcher* dispatcher = &platform::system_service_dispatcher();
  platform::Pipes* pipes = &platform::system_pipes();
  std::filesystem::path pipe_path = platform::service_socket_path();
  RecoveryOptions recovery = RecoveryOptions::fixed();
#if !defined(_WIN32)
  // The uid admitted to the service, read when the serve loop starts (Linux only: on
  // Windows the pipe's security descriptor is the gate).
  std::function<std::uint32_t()> owner_uid;
#endif
  // The session starter on the service's runtime: the real network session when empty.
  std::function<std::shared_ptr<SessionStarter>(tw::async::RuntimeHandle)> make_starter;
  // The foreground mode's stop signals: Ctrl+C, and the terminate request.
  std::vector<int> stop_signals;
  std::chrono::milliseconds shutdown_limit{15'000};
  std::chrono::milliseconds accept_retry{100};  // after a failed wait for a client
  LoopOptions loop;
  WatchOptions watch;
  PingOptions ping;

  static ServiceOptions fixed();
};

using StopSender = tw::async::WatchSender<bool>;
using StopReader = tw::async::WatchReceiver<bool>;

// The --service role.
tw::Status run(ServiceOptions options = ServiceOptions::fixed());

// The service main as the manager calls it, with the options of the process.
void service_main(std::vector<std::string> arguments, const ServiceOptions& options);

// Sets the stop flag for stop, shutdown and preshutdown; answers 0, or 120 for what it
// does not handle.
std::uint32_t control_handler(std::uint32_t control, std::uint32_t event_type, void* event_data,
                              const StopSender& stop);

// The serve loop run by the service: stops when the flag is true or its writer is gone,
// reporting STOP_PENDING first.
asio::awaitable<tw::Status> serve(StopReader stop, platform::StatusHandle status, LoopContext context,
                                  ServiceOptions options);
// The same loop stopped by the foreground's signals, with no status reports.
asio::awaitable<tw::Status> serve_foreground(LoopContext context, ServiceOptions options);

// The one server of the pipe. Fails when another process serves the name.
tw::Result<std::unique_ptr<platform::PipeServer>> create_pipe(asio::any_io_executor executor,
                                                              const ServiceOptions& options);

}  // namespace tarnwell::helper::service::win
