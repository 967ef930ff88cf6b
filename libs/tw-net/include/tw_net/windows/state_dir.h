#pragma once
// The privileged side's state folder and its single-owner lock.

#include <filesystem>

#include "platform/file_lock.h"
#include "tw/result.h"

namespace tw_net::windows {

// The folder under which the privileged folders live; it bounds the securing walk.
std::filesystem::path privileged_root();

// Makes `folder` and its parents below `root` real folders owned by the administrator and
// writable by nobody else, replacing a link or a file found in their place.
tw::Status ensure_state_dir(const std::filesystem::path& folder,
                            const std::filesystem::path& root = privileged_root());

// The exclusive lock on netstate.lock in the state folder, held for as long as it lives.
class StateLock {
 public:
  // Errors: the Busy kind of NetError when another handle holds the lock.
  static tw::Result<StateLock> acquire(const std::filesystem::path& state_dir,
                                       const std::filesystem::path& root = privileged_root());

 private:
  explicit StateLock(platform::FileLock lock) : lock_(std::move(lock)) {}
  platform::FileLock lock_;
};

}  // namespace tw_net::windows
