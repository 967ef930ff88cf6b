#pragma once
// The service manager of Windows: the service control manager, over OpenSCManagerW and the
// service calls. Every failing call gives "IO error in winapi call" over the system error.
// Windows builds only; Linux has the stand-in of standin_service_manager.h, whose
// system_service_manager() this build defines over this manager.

#include <string>

#include "platform/service_manager.h"

namespace platform {

// The entry's command line: the executable quoted when it holds a blank, a tab or a quote
// (as the C runtime reads it back), then each argument the same way, one blank between.
std::string service_command_line(const ServiceConfig& config);

class ScmServiceManager final : public ServiceManager {
 public:
  tw::Result<std::unique_ptr<ServiceManagerConnection>> connect(ManagerAccess access) override;
};

ServiceManager& system_service_manager();

}  // namespace platform
