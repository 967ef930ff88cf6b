#pragma once
// The name under which this computer is announced to the service.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarnwell::backend {

// A variable's value, or none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The first of COMPUTERNAME, HOSTNAME (each only when valid UTF-8) and the trimmed text of
// `hostname_file` gives "{} (Windows)"; an empty first source, or none, gives "Windows desktop".
std::string device_name_from(const EnvLookup& env, const std::filesystem::path& hostname_file);

// device_name_from with the process environment and /etc/hostname.
std::string device_name();

}  // namespace tarnwell::backend
