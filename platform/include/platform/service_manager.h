#pragma once
// The system's service manager: registered services that run in the background under the
// administrator and are started, stopped, queried and removed by name. On Windows this is
// the service control manager; here a stand-in records each entry in a file and runs the
// service as a detached process (service_manager_linux.h).
//
// Handles close when destroyed. Every failing manager call gives an error whose own text is
// "IO error in winapi call" over the system error, so callers log the same texts everywhere.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tw/result.h"

namespace platform {

// What a connection to the manager may do (the Windows access masks).
enum class ManagerAccess : std::uint32_t {
  Connect = 0x1,            // open existing services
  ConnectAndCreate = 0x3,   // also create new ones
};

// What an open service handle may do (the Windows access masks).
enum class ServiceAccess : std::uint32_t {
  QueryStatus = 0x4,
  Uninstall = 0x10024,  // delete, stop, query
  Install = 0x10036,    // delete, stop, start, query, change the configuration
};

enum class ServiceState { Stopped, StartPending, StopPending, Running };

// "stopped", "start pending", "stop pending", "running".
const char* state_word(ServiceState state);

// The registered entry of a service: an own process started with the system, running
// `executable` with `arguments` under the administrator's account.
struct ServiceConfig {
  std::string display_name;
  std::filesystem::path executable;
  std::vector<std::string> arguments;
  bool auto_start = true;
  bool operator==(const ServiceConfig&) const = default;
};

// What the manager does when the service process ends without being stopped: each failure
// restarts it after `restart_delays[i]` (the last delay repeats), and the count of failures
// is reset after `reset_period` without one.
struct FailureActions {
  std::vector<std::chrono::milliseconds> restart_delays;
  std::chrono::seconds reset_period{0};
  bool operator==(const FailureActions&) const = default;
};

// The error of a failed manager call: "IO error in winapi call" over the system error.
tw::Error service_call_error(int os_error);

class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
  virtual tw::Result<ServiceState> query_status() = 0;
  // Starts the service with no start arguments.
  virtual tw::Status start() = 0;
  // Sends the stop control; the service stops on its own time.
  virtual tw::Status send_stop() = 0;
  virtual tw::Status change_config(const ServiceConfig& config) = 0;
  virtual tw::Status set_description(const std::string& description) = 0;
  virtual tw::Status set_failure_actions(const FailureActions& actions) = 0;
  // Deletes the entry; a running process is not stopped by this.
  virtual tw::Status remove() = 0;
};

class ServiceManagerConnection {
 public:
  virtual ~ServiceManagerConnection() = default;
  // The service's handle, or the system error when it does not exist or is refused.
  virtual tw::Result<std::unique_ptr<ServiceHandle>> open(const std::string& name, ServiceAccess access) = 0;
  virtual tw::Result<std::unique_ptr<ServiceHandle>> create(const std::string& name, const ServiceConfig& config,
                                                            ServiceAccess access) = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // A connection to the manager of the local machine.
  virtual tw::Result<std::unique_ptr<ServiceManagerConnection>> connect(ManagerAccess access) = 0;
};

}  // namespace platform
