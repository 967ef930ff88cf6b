#pragma once
// Installing and removing the tunnel service: the files go into the service folder, the
// entry is created or updated with its failure actions, and the service is started and
// awaited. Folders, the executable's location and the manager are given by the caller, so
// tests run the whole flow on temporary folders with a fake or stand-in manager.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "platform/service_manager.h"
#include "tw/result.h"

namespace tarnwell::helper::service::win {

inline constexpr const char* kServiceName = "Tarnwell";
inline constexpr const char* kDisplayName = "Tarnwell tunnel service";
inline constexpr const char* kDescription =
    "Brings the Tarnwell tunnel up and down for the Tarnwell app without an administrator prompt on every connect.";

// The entry the installer writes for the executable installed at `executable`.
platform::ServiceConfig service_config(const std::filesystem::path& executable);
// Three restarts 2 s apart; the count resets after a day.
platform::FailureActions failure_actions();

// The driver library installed beside the executable (wintun.dll on Windows).
struct DriverLibrary {
  std::string file_name;
  // Its SHA-256 as the build knows it; without one the install is refused.
  std::optional<std::string> expected_sha256;
};

struct Timings {
  std::chrono::milliseconds start_timeout{10'000};
  std::chrono::milliseconds start_poll{200};
  std::chrono::milliseconds stop_timeout{30'000};
  std::chrono::milliseconds stop_poll{200};
  int removal_tries = 20;
  std::chrono::milliseconds removal_pause{250};
};

struct InstallerSettings {
  // The running executable, or the error of locating it ("locate own executable").
  std::function<tw::Result<std::filesystem::path>()> own_exe;
  // The service folder (fixed by the build outside tests).
  std::filesystem::path install_dir;
  // The name of the installed executable in the service folder.
  std::string installed_exe_name;
  // Required beside the executable when set.
  std::optional<DriverLibrary> driver;
  // Named in the error of a service that stops right after starting.
  std::string service_log;
  Timings timings;
  // Removes a folder with everything in it; fs::remove_all when empty.
  std::function<std::error_code(const std::filesystem::path&)> remove_tree;
};

// Sends the stop control unless the service is stopped or stopping, then waits up to
// `timeout` for it to stop ("the Tarnwell service did not stop within 30 s").
tw::Status stop_and_wait(platform::ServiceHandle& service, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                         std::chrono::milliseconds poll = std::chrono::milliseconds(200));

// True when the manager can be reached and knows the service.
bool service_installed(platform::ServiceManager& manager);

class ServiceInstaller {
 public:
  ServiceInstaller(platform::ServiceManager& manager, InstallerSettings settings);

  // The --install-service role. `owner_uid` is the installing user, recorded (Linux only) for the
  // service's owner check.
  tw::Status install(std::optional<std::uint32_t> owner_uid);
  // The --uninstall-service role.
  tw::Status uninstall();

 private:
  tw::Status wait_running(platform::ServiceHandle& service, const std::filesystem::path& executable);
  void remove_folder();

  platform::ServiceManager& manager_;
  InstallerSettings settings_;
};

}  // namespace tarnwell::helper::service::win
