#pragma once
// The user who installed the service, kept in a file of the service folder that only the
// administrator can write. The service reads it at start and admits that user alone.
// Linux only: on Windows the pipe's security descriptor is the gate.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "tw/result.h"

namespace tarnwell::helper::service::win {

// "owner-uid" in the folder.
std::filesystem::path owner_uid_file(const std::filesystem::path& service_folder);

// Records `uid` (the file is replaced whole); with no uid an earlier record is removed, so a
// previous installer's user is not admitted any longer.
tw::Status write_owner_uid(const std::filesystem::path& service_folder, std::optional<std::uint32_t> uid);

// The recorded uid; nothing when no file exists. A file that is no regular file, is owned
// by another user than this process's, is writable by others or holds no number is an error.
tw::Result<std::optional<std::uint32_t>> read_owner_uid(const std::filesystem::path& service_folder);

}  // namespace tarnwell::helper::service::win
