#pragma once
// Where the system keeps per-user and machine-wide files.

#include <filesystem>
#include <optional>

namespace platform {

// The user's local application-data folder (LocalAppData on Windows; here $XDG_DATA_HOME,
// else ~/.local/share with the home folder from $HOME or else from the user database),
// or nothing when it cannot be determined.
std::optional<std::filesystem::path> local_app_data();

// The system's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_dir();

// Folders of the privileged side. They are fixed by the build and never taken from the
// environment, so an unprivileged caller cannot redirect what a privileged process writes.
// The product has them at the root of the file system; a test build of the executable
// has them under a root folder of its build tree (privileged_root_prefix).
std::filesystem::path privileged_root_prefix();  // "" in the product
std::filesystem::path privileged_data_dir();     // /var/lib/tarnwell
std::filesystem::path privileged_state_dir();    // /var/lib/tarnwell/state
std::filesystem::path privileged_log_dir();      // /var/log/tarnwell
std::filesystem::path service_install_dir();     // /opt/tarnwell/service
std::filesystem::path service_socket_path();     // /run/tarnwell/tarnwelld.sock

}  // namespace platform
