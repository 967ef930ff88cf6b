#pragma once
// The --install-service and --uninstall-service roles with this build's folders and the
// system's service manager. A failure is returned for the role switch to log and turn into
// exit status 1.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "helper/install/installer.h"
#include "tw/result.h"

namespace tarnwell::helper::service::win {

// The service folder (fixed by the build).
tw::Result<std::filesystem::path> install_dir();

// The settings of the real roles: the running executable, the service folder, and on
// Windows wintun.dll with the SHA-256 the build was given (TW_WINTUN_SHA256).
tw::Result<InstallerSettings> role_settings();

// Whether this build can install the service at all: a Windows build packaged without the
// wintun digest refuses every install, so the GUI side goes straight to the helper.
bool service_installable();

// --install-service; `owner_uid` is the value of --owner-uid.
tw::Status install(std::optional<std::uint32_t> owner_uid);
// --uninstall-service.
tw::Status uninstall();

}  // namespace tarnwell::helper::service::win
