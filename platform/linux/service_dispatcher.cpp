#include "platform/service_dispatcher.h"

namespace platform {
namespace {

// No service manager starts processes here: every service runs in the foreground.
class NoServiceManager final : public ServiceDispatcher {
 public:
  tw::Status start_dispatcher(const std::string&, ServiceMain) override {
    return tw::fail(service_call_error(kErrorFailedServiceControllerConnect));
  }
  tw::Result<StatusHandle> register_control_handler(const std::string&, ControlHandler) override {
    return tw::fail(service_call_error(kErrorFailedServiceControllerConnect));
  }
  tw::Status set_status(StatusHandle, const ServiceStatus&) override { return tw::fail(service_call_error(6)); }
};

}  // namespace

ServiceDispatcher& system_service_dispatcher() {
  static NoServiceManager manager;
  return manager;
}

}  // namespace platform
