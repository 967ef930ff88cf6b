#pragma once
// A handle on another process that tells, without waiting, whether it has ended: a pidfd
// here, a process handle with the synchronize right on Windows. Unlike a bare process id it
// cannot come to name a different process that reuses the id.

#include <sys/types.h>

#include <cstdint>

#include "tw/result.h"

namespace platform {

class ProcessWatch {
 public:
  // Opens process `pid`. gone() is true for the error when no such process exists.
  static tw::Result<ProcessWatch> open(std::uint32_t pid);
  // True for the error of open() when the process no longer exists.
  static bool gone(const tw::Error& error);

  // True once the process has ended; a failed test counts as not ended.
  bool ended() const;

  ProcessWatch(ProcessWatch&& other) noexcept;
  ProcessWatch& operator=(ProcessWatch&& other) noexcept;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;
  ~ProcessWatch();

 private:
  explicit ProcessWatch(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
