/*
 * Fills the installer's settings with this build's values and runs ServiceInstaller against the
 * system's service manager. Both roles start from role_settings, so a service folder that cannot
 * be determined ends either of them before the manager is used. The driver and its digest are
 * chosen at compile time.
 */
#include "helper/install/role.h"

#include "platform/elevated_launch.h"
#include "platform/known_folders.h"
#if defined(_WIN32)
#include "platform/scm_service_manager.h"
#else
#include "platform/standin_service_manager.h"
#endif

namespace tarnwell::helper::service::win {
namespace {

namespace fs = std::filesystem;

// Where the running executable lies.
tw::Result<fs::path> locate_own_exe() {
  auto exe = platform::running_executable();
  if (!exe) return tw::fail(std::move(exe.error()).context("locate own executable"));
  return std::move(*exe);
}

std::optional<DriverLibrary> build_driver() {
#if defined(_WIN32)
#if defined(TW_WINTUN_SHA256)
  return DriverLibrary{"wintun.dll", std::string(TW_WINTUN_SHA256)};
#else
  return DriverLibrary{"wintun.dll", std::nullopt};  // refused: packaged without its digest
#endif
#else
  return std::nullopt;  // the TUN driver is part of the kernel here
#endif
}

}  // namespace

bool service_installable() {
  // A build that needs no driver counts as installable; one that names a driver without a digest
  // does not.
  const auto driver = build_driver();
  return !driver || driver->expected_sha256.has_value();
}

tw::Result<fs::path> install_dir() { return platform::service_install_dir(); }

tw::Result<InstallerSettings> role_settings() {
  InstallerSettings settings;
  // Only the function is stored, so a failure to locate the executable comes up when the installer
  // calls it, not here.
  settings.own_exe = locate_own_exe;
  settings.install_dir = TW_TRY(install_dir());
#if defined(_WIN32)
  settings.installed_exe_name = "tarnwell.exe";
  // The variable stays unexpanded because this text is only shown in an error message and never
  // opened as a path.
  settings.service_log = R"(%ProgramData%\Tarnwell\service.log)";
#else
  settings.installed_exe_name = "tarnwell";
  settings.service_log = (platform::privileged_log_dir() / "service.log").string();
#endif
  settings.driver = build_driver();
  return settings;
}

tw::Status install(std::optional<std::uint32_t> owner_uid) {
  auto settings = TW_TRY(role_settings());
  return ServiceInstaller(platform::system_service_manager(), std::move(settings)).install(owner_uid);
}

tw::Status uninstall() {
  auto settings = TW_TRY(role_settings());
  return ServiceInstaller(platform::system_service_manager(), std::move(settings)).uninstall();
}

}  // namespace tarnwell::helper::service::win
