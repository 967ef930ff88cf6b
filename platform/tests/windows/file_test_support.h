#pragma once
// Test support for the Win32 facilities: a temporary folder of the test's own, the DACL of
// a path as SDDL, and children of this very test program started in a role ("--tw-child
// <role> <args>"), so that a test can meet a second process.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform_testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The security descriptor parts of `what` (OWNER/DACL_SECURITY_INFORMATION) of a path or
// an open handle, as SDDL.
std::string sddl_of(const std::filesystem::path& path, SECURITY_INFORMATION what);
std::string sddl_of_handle(HANDLE handle, SECURITY_INFORMATION what);
// The current user's SID, and the token's default owner, as text.
std::string user_sid();
std::string token_owner_sid();

// A child of this test program running `role` with `args`.
class Child {
 public:
  Child(const std::string& role, const std::vector<std::string>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }
  // The exit code, or nothing when it has not ended within `wait_ms`.
  std::optional<DWORD> wait(DWORD wait_ms = 20000);

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// The roles, called by the program's start-up when it was started as a child. Each returns
// the child's exit code.
using ChildRole = int (*)(const std::vector<std::string>& args);
struct RegisterChildRole {
  RegisterChildRole(const char* name, ChildRole role);
};

}  // namespace platform_testing
