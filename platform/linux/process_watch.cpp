#include "platform/process_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

tw::Result<ProcessWatch> ProcessWatch::open(std::uint32_t pid) {
  // pidfds are close-on-exec from the start.
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return tw::fail(tw::Error::from_os(errno));
  return ProcessWatch(static_cast<int>(fd));
}

bool ProcessWatch::gone(const tw::Error& error) { return error.os_code() == ESRCH; }

bool ProcessWatch::ended() const {
  pollfd fd{fd_, POLLIN, 0};
  // A pidfd becomes readable when its process has ended.
  return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ProcessWatch::~ProcessWatch() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
