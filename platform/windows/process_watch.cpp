// A process handle with the synchronize right: it names the process it was opened on
// until closed, even after the process id is reused.
#include "platform/process_watch.h"

#include <utility>

#include "file_support.h"

namespace platform {

tw::Result<ProcessWatch> ProcessWatch::open(std::uint32_t pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr) return tw::fail(win::last_error());
  return ProcessWatch(win::handle_to_int(h));
}

// The system answers an id that names no process with ERROR_INVALID_PARAMETER.
bool ProcessWatch::gone(const tw::Error& error) { return error.os_code() == ERROR_INVALID_PARAMETER; }

bool ProcessWatch::ended() const { return ::WaitForSingleObject(win::int_to_handle(fd_), 0) == WAIT_OBJECT_0; }

ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) ::CloseHandle(win::int_to_handle(fd_));
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ProcessWatch::~ProcessWatch() {
  if (fd_ != -1) ::CloseHandle(win::int_to_handle(fd_));
}

}  // namespace platform
