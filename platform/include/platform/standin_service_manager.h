#pragma once
// The service manager where the system has none: each entry is a small file in a registry
// folder, a started service is a detached process (its own session, standard streams on
// /dev/null, working folder the executable's) whose pid is kept in "<name>.pid" beside the
// executable, and it counts as running once its socket accepts a connection. The stop
// control is SIGTERM.

#include <chrono>
#include <filesystem>

#include "platform/service_manager.h"

namespace platform {

struct StandinSettings {
  // Where the entries are recorded: a folder only the administrator can write.
  std::filesystem::path registry_dir;
  // The socket the service listens on once it serves.
  std::filesystem::path socket_path;
  // How long the stop control waits for the process to end before it returns.
  std::chrono::milliseconds stop_wait{20'000};
};

class StandinServiceManager final : public ServiceManager {
 public:
  explicit StandinServiceManager(StandinSettings settings);
  tw::Result<std::unique_ptr<ServiceManagerConnection>> connect(ManagerAccess access) override;

 private:
  StandinSettings settings_;
};

// The machine's manager: entries under the privileged data folder, the service socket of
// known_folders.h.
ServiceManager& system_service_manager();

}  // namespace platform
