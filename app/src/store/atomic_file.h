#pragma once
// Whole-file writes through a temporary sibling moved over the target, so a reader sees
// either the old or the new content, never a part; whole-file reads of regular files
// under a size cap that fits their kind.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/result.h"

namespace tarnwell::store {

// Past these sizes a file counts as unreadable, like any other bad file.
inline constexpr std::size_t kSettingsFileLimit = 16 * 1024 * 1024;  // config.toml
inline constexpr std::size_t kJsonFileLimit = 16 * 1024 * 1024;      // the JSON files
inline constexpr std::size_t kAdblockTextLimit = 64 * 1024 * 1024;   // adblock-domains.txt

// The sibling named like the target with its extension replaced by `temp_extension`
// ("profile.tmp" for profile.json; "config.toml.tmp" for config.toml with "toml.tmp").
std::filesystem::path temp_sibling(const std::filesystem::path& target, std::string_view temp_extension = "tmp");

// Secures the target's folder as a private folder of the user (created with its parents),
// writes `bytes` to a temporary file of this call's own (two writers of one file never
// share one; its name starts with the temporary sibling's), flushes it and moves it over
// `target`. A failure leaves the target as it was and removes the temporary file.
tw::Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                 std::string_view temp_extension = "tmp");

// The whole file, when it is a regular file of at most `limit` bytes; else an error.
tw::Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit = kJsonFileLimit);
// True when the error of a read says that the file does not exist.
bool is_missing(const tw::Error& error);

// A file of the data folder that exists but cannot be used is moved to <name>.bad beside
// it (replacing an older one; renamed, never copied, so a FIFO is not read and the mode
// stays), so that the next save does not destroy what the user had.
tw::Status rename_to_bad(const std::filesystem::path& path);
// The same, with a Warn naming the file, the reason and where it went.
void set_aside_as_bad(const std::filesystem::path& path, const tw::Error& why);
// The whole file; nullopt when it does not exist, or when it cannot be read (not a
// regular file, over `limit`, unreadable), in which case it is set aside first.
std::optional<std::string> read_or_set_aside(const std::filesystem::path& path, std::size_t limit);

// Removes the temporary files that killed writers left in `dir` (nothing when the folder
// does not exist or is not the user's own). Returns the names removed.
std::vector<std::string> remove_stale_temp_files(const std::filesystem::path& dir);

}  // namespace tarnwell::store
