/*
 * Answers the installed question by asking the system service manager anew on each call, with
 * nothing cached.
 */
#include "backend/service_control.h"

#include "helper/install/installer.h"
#include "platform/standin_service_manager.h"

namespace tarnwell::backend {

namespace {

class SystemServiceControl final : public ServiceControl {
 public:
  bool installed() override {
    return helper::service::win::service_installed(platform::system_service_manager());
  }
  ElevatedRunResult run_elevated_wait(std::vector<std::string>) override {
    // declined is false here, so callers see an ordinary failure with a message, not a user's
    // refusal.
    return std::unexpected(ElevatedRunError{false, tw::Error("the elevated launch is not part of this build yet")});
  }
};

}  // namespace

std::shared_ptr<ServiceControl> system_service_control() { return std::make_shared<SystemServiceControl>(); }

}  // namespace tarnwell::backend
