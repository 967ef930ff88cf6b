#pragma once
// The owner record's file steps (Linux: Windows keeps no owner record).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "tw/result.h"

namespace tarnwell::helper::service::win {

// At most `max_bytes` + 1 bytes of the record; nothing when there is no file. A file that
// cannot be trusted (not a regular file, another's, writable by others) is an error.
tw::Result<std::optional<std::string>> read_owner_record(const std::filesystem::path& file, std::size_t max_bytes);

// Replaces the record with `text` through "owner-uid.tmp" beside it.
tw::Status replace_owner_record(const std::filesystem::path& file, const std::string& text);

// Removes the record; no file is fine.
tw::Status remove_owner_record(const std::filesystem::path& file);

}  // namespace tarnwell::helper::service::win
