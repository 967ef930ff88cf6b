// The lock is LockFileEx over the largest range: it belongs to the handle, so a second
// handle of the same process is refused too, and closing the handle releases it.
#include "platform/file_lock.h"

#include <string>

#include "file_support.h"

namespace platform {

tw::Result<FileLock> FileLock::open(const std::filesystem::path& path) {
  // Shared for reading, writing and deletion so that the lock alone excludes; a reparse
  // point at the name is opened itself, never followed.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return tw::fail(win::last_error());
  win::Handle handle(h);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return tw::fail(win::last_error());
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return tw::fail(win::os_error(ERROR_CANT_ACCESS_FILE, path.string() + " is a link, not a file"));
  }
  return FileLock(win::handle_to_int(handle.release()));
}

tw::Status FileLock::try_lock() {
  OVERLAPPED at{};
  if (::LockFileEx(win::int_to_handle(fd_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF,
                   0xFFFFFFFF, &at)) {
    return {};
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION) {
    return tw::fail(tw::Error("the lock is held by another handle", lock_held_elsewhere()));
  }
  return tw::fail(win::os_error(code));
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) ::CloseHandle(win::int_to_handle(fd_));
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ != -1) ::CloseHandle(win::int_to_handle(fd_));
}

}  // namespace platform
