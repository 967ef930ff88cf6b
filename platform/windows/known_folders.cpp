// Known folders through the shell, the temporary folder through GetTempPath2W (or
// GetTempPathW before Windows 11). The privileged folders are fixed by the build: the
// ProgramData environment value is the user's to change and never redirects them.
#include "platform/known_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <functional>

#include <fmt/format.h>

#include "file_support.h"

// A test build of the executable compiles this file again with a root folder of its
// build tree; the product leaves it empty.
#ifndef TW_PRIVILEGED_ROOT
#define TW_PRIVILEGED_ROOT ""
#endif

namespace platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT rc = ::SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(rc) && path != nullptr && *path != L'\0') out = std::filesystem::path(path);
  // The buffer is the caller's to free whether the call succeeded or not.
  ::CoTaskMemFree(path);
  return out;
}

std::filesystem::path under_root(const wchar_t* path) {
  const std::string root = TW_PRIVILEGED_ROOT;
  if (root.empty()) return path;
  // "C:\ProgramData\…" below the test root keeps its folders without the drive.
  return std::filesystem::path(win::to_wide(root)) / std::filesystem::path(path).relative_path();
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() { return known_folder(FOLDERID_LocalAppData); }

std::filesystem::path temp_dir() {
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get2 = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel != nullptr
               ? reinterpret_cast<GetTempPath2>(reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTempPath2W")))
               : nullptr;
  }();
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = get2 != nullptr ? get2(MAX_PATH + 1, buffer) : ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return L"C:\\Windows\\Temp";
  std::wstring path(buffer, n);
  // The system's answer ends in a separator; the path of a folder here does not.
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

std::filesystem::path privileged_root_prefix() { return win::to_wide(TW_PRIVILEGED_ROOT); }
std::filesystem::path privileged_data_dir() { return under_root(L"C:\\ProgramData\\Tarnwell"); }
std::filesystem::path privileged_state_dir() { return privileged_data_dir() / "state"; }
std::filesystem::path privileged_log_dir() { return privileged_data_dir(); }

std::filesystem::path service_install_dir() {
  if (!privileged_root_prefix().empty()) return under_root(L"C:\\Program Files\\Tarnwell\\service");
  const auto program_files = known_folder(FOLDERID_ProgramFiles);
  return program_files.value_or(L"C:\\Program Files") / "Tarnwell" / "service";
}

std::filesystem::path service_socket_path() {
  const std::string root = TW_PRIVILEGED_ROOT;
  if (root.empty()) return L"\\\\.\\pipe\\tarnwelld";
  // Pipe names have no folders: a test build's pipe is told apart by its root.
  return win::to_wide(fmt::format("\\\\.\\pipe\\tarnwelld-{:016x}", std::hash<std::string>{}(root)));
}

}  // namespace platform
