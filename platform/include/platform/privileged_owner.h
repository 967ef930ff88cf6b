#pragma once
// Whether a file was made by the privileged side: its owner is the system, the
// Administrators group (the owner of what an administrator creates) or this process's
// user. Windows builds only; Linux compares the file's uid with the effective uid where it
// opens the file.

#include <cstdint>

namespace platform {

// `file` is an open HANDLE with READ_CONTROL access. False too when the owner cannot be read.
bool owned_by_privileged_side(std::uintptr_t file);

}  // namespace platform
