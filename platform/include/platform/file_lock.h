#pragma once
// An exclusive lock on a whole file that dies with its open handle, so a crashed holder
// never leaves a stale lock. A second lock fails at once, also within the same process.

#include <filesystem>
#include <system_error>

#include "tw/result.h"

namespace platform {

// The kind of the error returned when another handle holds the lock.
std::error_code lock_held_elsewhere();

class FileLock {
 public:
  // Opens `path` for writing (created when missing, never truncated, never through a link).
  static tw::Result<FileLock> open(const std::filesystem::path& path);
  // Locks the whole file without waiting; lock_held_elsewhere() when another handle has it.
  tw::Status try_lock();

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // closing the handle releases the lock

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
