#include "platform/known_folders.h"

#include <cstdlib>

namespace platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;  // relative XDG values are invalid by definition
  return path;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (auto tmp = absolute_env("TMPDIR")) return *tmp;
  return "/tmp";
}

std::filesystem::path privileged_data_dir() { return "/var/lib/tarnwell"; }
std::filesystem::path privileged_state_dir() { return privileged_data_dir() / "state"; }
std::filesystem::path privileged_log_dir() { return "/var/log/tarnwell"; }
std::filesystem::path service_install_dir() { return "/opt/tarnwell/service"; }
std::filesystem::path service_socket_path() { return "/run/tarnwell/tarnwelld.sock"; }

}  // namespace platform
