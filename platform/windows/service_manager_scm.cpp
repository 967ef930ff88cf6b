// The service control manager: entries created, changed, started, stopped, queried and
// deleted by name.
#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "platform/elevated_launch.h"
#include "platform/scm_service_manager.h"
#include "wintun_win32.h"

namespace platform {
namespace {

using winnet::widen;

tw::Error scm_error(DWORD code) { return winnet::win32_error(code).context("IO error in winapi call"); }
// Call it directly after the failed function: another system call in between may overwrite the
// thread's last error.
tw::Error last_scm_error() { return scm_error(::GetLastError()); }

// Folds the system's states into four. Pausing counts as StopPending, yet a service that has
// finished pausing counts as Running, since its process is still alive. A value not listed becomes
// Stopped.
ServiceState state_of(DWORD state) {
  switch (state) {
    case SERVICE_START_PENDING:
    case SERVICE_CONTINUE_PENDING: return ServiceState::StartPending;
    case SERVICE_STOP_PENDING:
    case SERVICE_PAUSE_PENDING: return ServiceState::StopPending;
    case SERVICE_RUNNING:
    case SERVICE_PAUSED: return ServiceState::Running;
    default: return ServiceState::Stopped;
  }
}

// Owns one service handle and closes it on destruction. ScmConnection builds it only after
// checking the handle for null, so the methods don't check again. What they may do depends on the
// access the handle was opened with.
class ScmService final : public ServiceHandle {
 public:
  explicit ScmService(SC_HANDLE handle) : handle_(handle) {}
  ~ScmService() override { ::CloseServiceHandle(handle_); }

  tw::Result<ServiceState> query_status() override {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(handle_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &needed)) {
      return tw::fail(last_scm_error());
    }
    return state_of(status.dwCurrentState);
  }

  // Success means the start was accepted, not that the service is running; query_status() tells
  // when StartPending has become Running.
  tw::Status start() override {
    if (!::StartServiceW(handle_, 0, nullptr)) return tw::fail(last_scm_error());
    return {};
  }

  // This too only delivers the request. The status that ControlService fills in is discarded, so
  // progress has to be read through query_status().
  tw::Status send_stop() override {
    SERVICE_STATUS status{};
    if (!::ControlService(handle_, SERVICE_CONTROL_STOP, &status)) return tw::fail(last_scm_error());
    return {};
  }

  tw::Status change_config(const ServiceConfig& config) override {
    const std::wstring command = widen(service_command_line(config));
    const std::wstring display = widen(config.display_name);
    // The null arguments leave the load order group, tag, account and password as they are; type,
    // start mode, error control, command line and display name are replaced on each call.
    if (!::ChangeServiceConfigW(handle_, SERVICE_WIN32_OWN_PROCESS, config.auto_start ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
                                SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, L"\0", nullptr, nullptr,
                                display.c_str())) {
      return tw::fail(last_scm_error());
    }
    return {};
  }

  tw::Status set_description(const std::string& description) override {
    // A named, mutable copy, because lpDescription is a non-const pointer and must stay valid
    // until the call returns.
    std::wstring text = widen(description);
    SERVICE_DESCRIPTIONW info{text.data()};
    if (!::ChangeServiceConfig2W(handle_, SERVICE_CONFIG_DESCRIPTION, &info)) return tw::fail(last_scm_error());
    return {};
  }

  tw::Status set_failure_actions(const FailureActions& actions) override {
    std::vector<SC_ACTION> list;
    // The counts are passed on without conversion: the system reads action delays as milliseconds
    // and the reset period below as seconds. Delays of 1000 and 5000 give two restarts, after one
    // and after five seconds.
    for (auto delay : actions.restart_delays) list.push_back(SC_ACTION{SC_ACTION_RESTART, static_cast<DWORD>(delay.count())});
    SERVICE_FAILURE_ACTIONSW info{};
    info.dwResetPeriod = static_cast<DWORD>(actions.reset_period.count());
    info.lpRebootMsg = nullptr;
    info.lpCommand = nullptr;
    info.cActions = static_cast<DWORD>(list.size());
    // With a null action pointer the system ignores the count and the reset period, so an empty
    // list leaves the configured actions unchanged.
    info.lpsaActions = list.empty() ? nullptr : list.data();
    if (!::ChangeServiceConfig2W(handle_, SERVICE_CONFIG_FAILURE_ACTIONS, &info)) return tw::fail(last_scm_error());
    return {};
  }

  // Only marks the entry for deletion. It disappears once the service has stopped and all open
  // handles to it are closed, this object's included.
  tw::Status remove() override {
    if (!::DeleteService(handle_)) return tw::fail(last_scm_error());
    return {};
  }

 private:
  SC_HANDLE handle_;
};

class ScmConnection final : public ServiceManagerConnection {
 public:
  explicit ScmConnection(SC_HANDLE manager) : manager_(manager) {}
  ~ScmConnection() override { ::CloseServiceHandle(manager_); }

  // The cast hands the access value to the system as its rights mask, so the enumerators must
  // equal the Win32 bits. A handle opened without the stop right makes send_stop() fail later, not
  // this call.
  tw::Result<std::unique_ptr<ServiceHandle>> open(const std::string& name, ServiceAccess access) override {
    SC_HANDLE service = ::OpenServiceW(manager_, widen(name).c_str(), static_cast<DWORD>(access));
    if (service == nullptr) return tw::fail(last_scm_error());
    return std::unique_ptr<ServiceHandle>(std::make_unique<ScmService>(service));
  }

  tw::Result<std::unique_ptr<ServiceHandle>> create(const std::string& name, const ServiceConfig& config,
                                                    ServiceAccess access) override {
    const std::wstring command = widen(service_command_line(config));
    const std::wstring display = widen(config.display_name);
    // No account: LocalSystem, no password, no dependencies.
    SC_HANDLE service = ::CreateServiceW(manager_, widen(name).c_str(), display.c_str(), static_cast<DWORD>(access),
                                         SERVICE_WIN32_OWN_PROCESS,
                                         config.auto_start ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
                                         SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service == nullptr) return tw::fail(last_scm_error());
    return std::unique_ptr<ServiceHandle>(std::make_unique<ScmService>(service));
  }

 private:
  SC_HANDLE manager_;
};

}  // namespace

// The manager stores one string, so the path and each argument are quoted separately before being
// joined with spaces. create() and change_config() both use this, which keeps the two forms
// identical.
std::string service_command_line(const ServiceConfig& config) {
  std::string line = quote_arg(config.executable.string());
  for (const auto& argument : config.arguments) line += " " + quote_arg(argument);
  return line;
}

// The two nulls select the local machine and its active service database.
tw::Result<std::unique_ptr<ServiceManagerConnection>> ScmServiceManager::connect(ManagerAccess access) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, static_cast<DWORD>(access));
  if (manager == nullptr) return tw::fail(last_scm_error());
  return std::unique_ptr<ServiceManagerConnection>(std::make_unique<ScmConnection>(manager));
}

ServiceManager& system_service_manager() {
  static ScmServiceManager manager;
  return manager;
}

}  // namespace platform
