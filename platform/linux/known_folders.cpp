#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// A test build of the executable compiles this file again with a root folder of its
// build tree; the product leaves it empty.
#ifndef TW_PRIVILEGED_ROOT
#define TW_PRIVILEGED_ROOT ""
#endif

namespace platform {
namespace {

std::optional<std::filesystem::path> absolute_path(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;  // relative XDG values are invalid by definition
  return path;
}

std::optional<std::filesystem::path> absolute_env(const char* name) { return absolute_path(std::getenv(name)); }

// The home folder the user database gives for this user.
std::optional<std::filesystem::path> home_of_this_user() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return absolute_path(found->pw_dir);
}

std::filesystem::path under_root(const char* path) { return std::string(TW_PRIVILEGED_ROOT) + path; }

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  if (auto home = home_of_this_user()) return *home / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (auto tmp = absolute_env("TMPDIR")) return *tmp;
  return "/tmp";
}

std::filesystem::path privileged_root_prefix() { return TW_PRIVILEGED_ROOT; }
std::filesystem::path privileged_data_dir() { return under_root("/var/lib/tarnwell"); }
std::filesystem::path privileged_state_dir() { return privileged_data_dir() / "state"; }
std::filesystem::path privileged_log_dir() { return under_root("/var/log/tarnwell"); }
std::filesystem::path service_install_dir() { return under_root("/opt/tarnwell/service"); }
std::filesystem::path service_socket_path() { return under_root("/run/tarnwell/tarnwelld.sock"); }

}  // namespace platform
