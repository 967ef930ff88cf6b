#pragma once
// The user the service admits: the uid that the service's installation recorded in the
// file "owner-uid" of the service folder. Without a readable record only the
// administrator (root) is admitted.

#include <cstdint>
#include <filesystem>

#include "platform/known_folders.h"

namespace tarnwell::helper::service {

inline constexpr const char* kOwnerUidFile = "owner-uid";

// The record is trusted only as a regular file of the privileged user, a few bytes long,
// holding a decimal uid; anything else gives root (0).
std::uint32_t service_owner_uid(const std::filesystem::path& folder = platform::service_install_dir());

}  // namespace tarnwell::helper::service
