#pragma once
// Tests only, Windows: hands a file to the Users group, as if a user had made it. Giving
// another owner takes the restore privilege, so the test runs as an administrator on a
// real machine (Wine keeps no owner).

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <string>

namespace tw::testing {

// ERROR_SUCCESS, or the error of the step that failed.
inline DWORD give_to_users(const std::filesystem::path& file) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return ::GetLastError();
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  DWORD rc = ERROR_SUCCESS;
  if (!::LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &privileges.Privileges[0].Luid) ||
      !::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) || ::GetLastError() != ERROR_SUCCESS) {
    rc = ::GetLastError();
  }
  ::CloseHandle(token);
  if (rc != ERROR_SUCCESS) return rc;
  PSID users = nullptr;
  if (!::ConvertStringSidToSidW(L"S-1-5-32-545", &users)) return ::GetLastError();
  std::wstring name = file.wstring();
  rc = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, users, nullptr, nullptr, nullptr);
  ::LocalFree(users);
  return rc;
}

}  // namespace tw::testing
