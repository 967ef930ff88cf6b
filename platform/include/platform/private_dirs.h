#pragma once
// Folders of the user's own data: created readable by the user alone.

#include <filesystem>

#include "tw/result.h"

namespace platform {

// Creates every missing folder of `folder` with mode 0700; existing ones are left as they are.
tw::Status create_private_dirs(const std::filesystem::path& folder);

}  // namespace platform
