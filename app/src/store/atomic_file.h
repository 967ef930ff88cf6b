#pragma once
// Whole-file writes through a temporary sibling moved over the target, so a reader sees
// either the old or the new content, never a part.

#include <filesystem>
#include <string_view>

#include "tw/result.h"

namespace tarnwell::store {

// The sibling named like the target with its extension replaced by `temp_extension`
// ("profile.tmp" for profile.json; "config.toml.tmp" for config.toml with "toml.tmp").
std::filesystem::path temp_sibling(const std::filesystem::path& target, std::string_view temp_extension = "tmp");

// Creates the folder with its parents, writes `bytes` to a temporary file of this call's
// own (two writers of one file never share one), flushes it and moves it over `target`.
// A failure leaves the target as it was and removes the temporary file.
tw::Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                 std::string_view temp_extension = "tmp");

// The whole file, or an error.
tw::Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace tarnwell::store
