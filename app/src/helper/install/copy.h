#pragma once
// Puts one file into the service folder through side files, so a file in use is moved
// aside rather than overwritten, and a copy that fails leaves the installed file whole.

#include <filesystem>
#include <functional>

#include "tw/result.h"

namespace tarnwell::helper::service::win {

// Checks the incoming copy before it replaces the installed file.
using CopyCheck = std::function<tw::Status(const std::filesystem::path& incoming)>;

// Copies `source` to "<dest>.new", moves `dest` aside to "<dest>.old", renames the new copy
// into place and deletes the old one (the extension of `dest` is replaced). When both paths
// name the same file nothing is touched. The copy is writable by its owner alone. `check`,
// when given, must accept the new copy.
tw::Status copy_if_changed(const std::filesystem::path& source, const std::filesystem::path& dest,
                           const CopyCheck& check = {});

}  // namespace tarnwell::helper::service::win
