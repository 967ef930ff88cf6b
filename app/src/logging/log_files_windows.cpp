#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "log_files.h"
#include "platform/privileged_owner.h"
#include "tw_net/windows/state_dir.h"

namespace tarnwell::logging {
namespace {

tw::Error last_error(std::string what_failed) {
  return tw::Error::from_os(static_cast<int>(::GetLastError())).context(std::move(what_failed));
}

// A regular file (not a link, not a folder) and its size, or nothing.
std::optional<std::uintmax_t> regular_file_size(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return std::nullopt;
  }
  return (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void move_to_previous(const std::filesystem::path& path) {
  std::filesystem::path previous = path;
  previous += ".1";
  ::MoveFileExW(path.c_str(), previous.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void move_aside_path(const std::filesystem::path& path, std::uintmax_t limit) {
  const auto size = regular_file_size(path);
  if (size && *size > limit) move_to_previous(path);
}

// Whether `path` is a regular file that the privileged side made (a user may have placed
// one before the folder was secured).
bool own_regular_file(const std::filesystem::path& path) {
  if (!regular_file_size(path)) return false;
  HANDLE h = ::CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool own = platform::owned_by_privileged_side(reinterpret_cast<std::uintptr_t>(h));
  ::CloseHandle(h);
  return own;
}

// The privileged log file: a regular file of the privileged side, never a link.
tw::Result<int> open_privileged_file(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return tw::fail(last_error("open " + path.string()));
  BY_HANDLE_FILE_INFORMATION info{};
  std::optional<tw::Error> refused;
  if (!::GetFileInformationByHandle(h, &info)) refused = last_error("open " + path.string());
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) refused = tw::Error(path.string() + " is a link, not a file");
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(h) != FILE_TYPE_DISK) {
    refused = tw::Error(path.string() + " is not a regular file");
  } else if (!platform::owned_by_privileged_side(reinterpret_cast<std::uintptr_t>(h))) {
    refused = tw::Error(path.string() + " belongs to another user");
  }
  if (refused) {
    ::CloseHandle(h);
    return tw::fail(std::move(*refused));
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return tw::fail(tw::Error("open " + path.string() + ": no descriptor left"));
  }
  return fd;
}

}  // namespace

void move_aside_if_larger(const std::filesystem::path& file, std::uintmax_t limit) { move_aside_path(file, limit); }

namespace files {

void move_aside_in(const platform::PrivateDir& dir, const std::string& name, std::uintmax_t limit) {
  move_aside_path(dir.path() / name, limit);
}

tw::Result<int> open_privileged_log(const std::filesystem::path& folder, const std::string& file_name,
                                    Rotation rotation) {
  if (auto secured = tw_net::windows::ensure_state_dir(folder, folder.parent_path()); !secured) {
    return tw::fail(tw::Error("cannot secure " + folder.string() + ": " + secured.error().report()));
  }
  const std::filesystem::path path = folder / file_name;
  // Only our own regular file is kept as the previous run's; no earlier log is fine.
  if (rotation == Rotation::NewFile && own_regular_file(path)) move_to_previous(path);
  auto fd = open_privileged_file(path);
  if (!fd) return tw::fail(tw::Error("cannot open " + path.string() + ": " + fd.error().report()));
  return fd;
}

}  // namespace files
}  // namespace tarnwell::logging
