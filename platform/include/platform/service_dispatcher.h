#pragma once
// The service control manager as a service process sees it: the dispatcher call that
// blocks while the service runs, the control handler and the status reports. Linux has
// no such manager: its dispatcher always reports that the process was not started by one,
// so the service runs in the foreground. Tests drive the sequence with a fake manager.

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "tw/result.h"

namespace platform {

// The manager's codes (Win32 values).
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kAcceptStop = 1;
inline constexpr std::uint32_t kAcceptShutdown = 4;
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;
inline constexpr std::uint32_t kControlPreshutdown = 15;
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kErrorCallNotImplemented = 120;
inline constexpr std::uint32_t kErrorFailedServiceControllerConnect = 1063;

// The manager's system errors: a code with the system's message.
const std::error_category& service_error_category();
// A failed manager call: "IO error in winapi call" over the system's message for `code`.
tw::Error service_call_error(std::uint32_t code);
// The system error code of a failed manager call, or 0.
std::uint32_t service_error_code(const tw::Error& error);

struct ServiceStatus {
  std::uint32_t service_type = kServiceWin32OwnProcess;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
  bool operator==(const ServiceStatus&) const = default;
};

// Called by the manager on a thread of its own with the start arguments.
using ServiceMain = std::function<void(std::vector<std::string> arguments)>;
// Called on the dispatcher's thread with the control code, the event type and its data;
// answers with a Win32 error code.
using ControlHandler = std::function<std::uint32_t(std::uint32_t control, std::uint32_t event_type, void* event_data)>;

using StatusHandle = std::uintptr_t;

class ServiceDispatcher {
 public:
  virtual ~ServiceDispatcher() = default;
  // Blocks while the service runs; success once it has stopped. Fails with code 1063 when
  // the process was not started by the manager.
  virtual tw::Status start_dispatcher(const std::string& service_name, ServiceMain main) = 0;
  virtual tw::Result<StatusHandle> register_control_handler(const std::string& service_name,
                                                            ControlHandler handler) = 0;
  virtual tw::Status set_status(StatusHandle handle, const ServiceStatus& status) = 0;
};

// This system's manager.
ServiceDispatcher& system_service_dispatcher();

}  // namespace platform
