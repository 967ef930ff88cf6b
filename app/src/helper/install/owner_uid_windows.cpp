/*
 * Reads, replaces and removes the owner record through Win32 calls. A replacement is written and
 * flushed to owner-uid.tmp and then moved over the record; a failure on the way deletes the
 * temporary file and leaves the earlier record. Reading inspects the opened handle before it takes
 * bytes from it. A missing file or folder counts as no record when reading and as done when
 * removing.
 */
#include <windows.h>

#include "owner_uid_io.h"
#include "platform/win_handle.h"

namespace tarnwell::helper::service::win {
namespace {

namespace fs = std::filesystem;

tw::Error last_error() { return tw::Error::from_os(static_cast<int>(::GetLastError())); }

tw::Status write_new(const fs::path& temp, const std::string& text) {
  ::DeleteFileW(temp.c_str());  // left by an install that died; the folder is the administrator's
  // CREATE_NEW fails if the name exists, and share mode 0 keeps others from opening the file while
  // it is written.
  platform::win::Handle h(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return tw::fail(last_error());
  DWORD written = 0;
  if (!::WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return tw::fail(last_error());
  // A short count comes without a system error code, so io_error is supplied.
  if (written != text.size()) return tw::fail(tw::Error("short write", std::make_error_code(std::errc::io_error)));
  if (!::FlushFileBuffers(h.get())) return tw::fail(last_error());
  return {};
}

}  // namespace

tw::Status remove_owner_record(const fs::path& file) {
  if (!::DeleteFileW(file.c_str())) {
    // Fetched at once, before another call can overwrite it.
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      return tw::fail(tw::Error::from_os(static_cast<int>(code)).context("remove " + file.string()));
    }
  }
  return {};
}

tw::Status replace_owner_record(const fs::path& file, const std::string& text) {
  const fs::path temp = file.parent_path() / "owner-uid.tmp";
  auto written = write_new(temp, text);
  if (written && !::MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = tw::fail(last_error());
  }
  if (!written) ::DeleteFileW(temp.c_str());
  return written;
}

// Who may write the record is the service folder's to say: it is the administrators' alone,
// set up with the rest of the installation.
tw::Result<std::optional<std::string>> read_owner_record(const fs::path& file, std::size_t max_bytes) {
  // The flags open a link instead of its target and allow a folder to be opened, so both reach the
  // attribute checks below and get an error of their own.
  platform::win::Handle h(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return tw::fail(tw::Error::from_os(static_cast<int>(code)));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return tw::fail(last_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return tw::fail(tw::Error("a link, not a file"));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(h.get()) != FILE_TYPE_DISK) {
    return tw::fail(tw::Error("not a regular file"));
  }
  // One byte over the limit, so that the caller can recognise a record that is too long.
  std::string text(max_bytes + 1, '\0');
  DWORD n = 0;
  if (!::ReadFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) return tw::fail(last_error());
  text.resize(n);
  return std::optional<std::string>(std::move(text));
}

}  // namespace tarnwell::helper::service::win
