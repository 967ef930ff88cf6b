#pragma once
// The driver library beside the executable is loaded by the service under the
// administrator, so only the build's own copy, known by its SHA-256, is installed.

#include <filesystem>
#include <optional>
#include <string>

#include "tw/result.h"

namespace tarnwell::helper::service::win {

// The SHA-256 of the file's content as 64 lower-case hex digits.
tw::Result<std::string> file_sha256(const std::filesystem::path& path);

// Success when `path` (the library `name`) hashes to `expected` (hex, any case). No expected
// value means the build was packaged without one, and nothing is installed.
tw::Status check_driver_digest(const std::filesystem::path& path, const std::string& name,
                               const std::optional<std::string>& expected);

}  // namespace tarnwell::helper::service::win
