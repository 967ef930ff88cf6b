#include "platform/exclusive_file.h"

#include <windows.h>

#include "file_support.h"

namespace platform {

tw::Status create_exclusive_file(const PrivateDir& dir, const std::string& name, std::string_view bytes) {
  const std::filesystem::path path = dir.path() / name;
  // The folder is the user's alone, so whatever sits under the name is ours to remove.
  if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    // A folder or a folder link at the name is not a file, but ours to remove too.
    if (!::RemoveDirectoryW(path.c_str())) return tw::fail(win::last_error("remove " + name));
  }
  // CREATE_NEW fails on anything at the name; the new file inherits the folder's
  // user-only rights.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return tw::fail(win::last_error("create " + name));
  win::Handle handle(h);
  tw::Status written{};
  while (written && !bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD n = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &n, nullptr) || n == 0) {
      written = tw::fail(win::last_error("write " + name));
    } else {
      bytes.remove_prefix(n);
    }
  }
  if (written && !::FlushFileBuffers(h)) written = tw::fail(win::last_error("flush " + name));
  handle.reset();
  if (!written) ::DeleteFileW(path.c_str());
  return written;
}

}  // namespace platform
