#pragma once
// Shared by the Linux and Win32 secured folders.

#include <filesystem>
#include <vector>

#include "tw/result.h"

namespace platform::detail {

// The folders from the one nearest to `root` down to `target`, both normalised; only the
// target itself when it does not lie below root. Fails unless target is an absolute folder path.
tw::Result<std::vector<std::filesystem::path>> folders_below(const std::filesystem::path& target,
                                                             const std::filesystem::path& root);

}  // namespace platform::detail
