#pragma once
// The log files' own file system steps, one file per system.

#include <cstdint>
#include <filesystem>
#include <string>

#include "logging/file_logger.h"
#include "platform/private_dirs.h"
#include "tw/result.h"

namespace tarnwell::logging::files {

// Moves `name` in the folder to "<name>.1" (replacing an older one) when it is a regular
// file larger than `limit`; a link is never followed.
void move_aside_in(const platform::PrivateDir& dir, const std::string& name, std::uintmax_t limit);

// Secures the privileged log folder like the state folder, keeps the previous run's file
// as "<file_name>.1" when `rotation` asks for a new file, and opens the file for appending:
// a regular file of this (administrator) user, never a link. The error says which step
// failed ("cannot secure {folder}: …", "cannot open {file}: …").
tw::Result<int> open_privileged_log(const std::filesystem::path& folder, const std::string& file_name,
                                    Rotation rotation);

}  // namespace tarnwell::logging::files
