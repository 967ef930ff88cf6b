#pragma once
// The journal file's own I/O: durable replacing writes, reads that never follow a link,
// and the owner check of a journal found at start. One file per system.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tw/result.h"

namespace tw_net::journal::file {

// Whether anything is at `path`.
bool exists(const std::filesystem::path& path);

// Writes `text` to `temp` (any leftover there is removed first), flushes it to disk and
// moves it over `path`. A failure removes `temp`.
tw::Status replace_durably(const std::filesystem::path& path, const std::filesystem::path& temp,
                           std::string_view text);

// A journal holds a few dozen steps of a few hundred bytes; anything far larger is not one
// of ours, and is left in place as a read error rather than parsed.
inline constexpr std::size_t kMaxJournalBytes = 4 * 1024 * 1024;

struct Found {
  enum class Kind { missing, foreign, bytes };
  Kind kind = Kind::missing;
  std::string bytes;
};
// The journal at `path`: missing, foreign (not written by the privileged user), or its
// bytes. Never follows a link; a journal that is not a regular file or is larger than
// kMaxJournalBytes is a read error.
tw::Result<Found> read_own(const std::filesystem::path& path);

// Removes the file; false when that failed (errno / the last error tells why).
bool remove(const std::filesystem::path& path);

std::uint32_t process_id();

}  // namespace tw_net::journal::file
