// The service process's side of the service control manager: the dispatcher call, the
// extended control handler and the status reports. The system calls its C entry points
// without a context for the service main, so the one service of the process is kept by
// the dispatcher object.
#include <winsock2.h>
#include <windows.h>

#include <list>
#include <mutex>

#include "platform/service_dispatcher.h"
#include "wintun_win32.h"

namespace platform {
namespace {

class ScmDispatcher final : public ServiceDispatcher {
 public:
  tw::Status start_dispatcher(const std::string& service_name, ServiceMain main) override {
    {
      std::lock_guard lock(mu_);
      main_ = std::move(main);
    }
    std::wstring name = winnet::widen(service_name);
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), &ScmDispatcher::service_main_entry}, {nullptr, nullptr}};
    if (!::StartServiceCtrlDispatcherW(table)) return tw::fail(service_call_error(static_cast<std::uint32_t>(::GetLastError())));
    return {};
  }

  tw::Result<StatusHandle> register_control_handler(const std::string& service_name, ControlHandler handler) override {
    ControlHandler* context = nullptr;
    {
      // Kept for the process's life: the system may call the handler until it exits.
      std::lock_guard lock(mu_);
      handlers_.push_back(std::move(handler));
      context = &handlers_.back();
    }
    SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(winnet::widen(service_name).c_str(),
                                                                   &ScmDispatcher::handler_entry, context);
    if (handle == nullptr) return tw::fail(service_call_error(static_cast<std::uint32_t>(::GetLastError())));
    return reinterpret_cast<StatusHandle>(handle);
  }

  tw::Status set_status(StatusHandle handle, const ServiceStatus& status) override {
    SERVICE_STATUS record{};
    record.dwServiceType = status.service_type;
    record.dwCurrentState = status.current_state;
    record.dwControlsAccepted = status.controls_accepted;
    record.dwWin32ExitCode = status.win32_exit_code;
    record.dwServiceSpecificExitCode = status.service_specific_exit_code;
    record.dwCheckPoint = status.check_point;
    record.dwWaitHint = status.wait_hint;
    if (!::SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &record)) {
      return tw::fail(service_call_error(static_cast<std::uint32_t>(::GetLastError())));
    }
    return {};
  }

  static ScmDispatcher& instance() {
    static ScmDispatcher dispatcher;
    return dispatcher;
  }

 private:
  static void WINAPI service_main_entry(DWORD argc, LPWSTR* argv) {
    std::vector<std::string> arguments;
    for (DWORD i = 0; i < argc; ++i) arguments.push_back(winnet::narrow(argv[i]));
    ServiceMain main;
    {
      std::lock_guard lock(instance().mu_);
      main = instance().main_;
    }
    if (main) main(std::move(arguments));
  }

  static DWORD WINAPI handler_entry(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context) {
    return (*static_cast<ControlHandler*>(context))(control, event_type, event_data);
  }

  std::mutex mu_;
  ServiceMain main_;
  std::list<ControlHandler> handlers_;
};

}  // namespace

ServiceDispatcher& system_service_dispatcher() { return ScmDispatcher::instance(); }

}  // namespace platform
