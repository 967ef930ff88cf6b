#pragma once
// Privileged folders: real folders (never links or files), owned by the administrator
// (root here), writable by nobody else. Each folder is reached through handles opened
// without following links, so a link swapped in between two steps cannot redirect a change.

#include <filesystem>
#include <functional>
#include <string_view>

#include "tw/result.h"

namespace platform {

struct SecureFolderObserver {
  // A link or a non-folder stood where a folder belongs and is being replaced.
  std::function<void(const std::filesystem::path&)> replacing;
  // Ownership could not be taken; the access rights alone are set.
  std::function<void(const std::filesystem::path&, const tw::Error&)> ownership_failed;
};

// Secures `target` and each of its parents below `root` (compared component by
// component), from the one nearest to root down to the target; when `target` does not
// lie below `root`, the target alone. Missing folders are created. Errors carry the
// contexts "remove {}", "create {}" or "secure {}".
tw::Status secure_folder_chain(const std::filesystem::path& target, const std::filesystem::path& root,
                               const SecureFolderObserver& observer);

}  // namespace platform
