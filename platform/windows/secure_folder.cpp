// Privileged folders on Windows: owned by the Administrators group with a protected DACL
// that lets only the system and administrators write; users and the owner-rights principal
// may read and list. Reparse points (junctions, folder links) and files standing where a
// folder belongs are removed themselves, never their targets.
#include "platform/secure_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "../common/folder_chain.h"
#include "file_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kFolderSddl =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)(A;OICI;FRFX;;;OW)";

tw::Status secure_one(const fs::path& path, const SecureFolderObserver& observer) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
    if (observer.replacing) observer.replacing(path);
    // Removing a folder link as a folder removes the link, not its target.
    if (!::RemoveDirectoryW(path.c_str()) && !::DeleteFileW(path.c_str())) {
      return tw::fail(win::last_error("remove " + path.string()));
    }
  }
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return tw::fail(tw::Error::from_os(ec.value()).context("create " + path.string()));

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderSddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return tw::fail(win::last_error("secure " + path.string()));
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
      !::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) {
    auto failed = win::last_error("secure " + path.string());
    ::LocalFree(descriptor);
    return tw::fail(std::move(failed));
  }
  std::wstring name = path.wstring();
  DWORD rc = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                         PROTECTED_DACL_SECURITY_INFORMATION,
                                     owner, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) {
    if (observer.ownership_failed) observer.ownership_failed(path, win::os_error(rc));
    rc = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 dacl, nullptr);
  }
  ::LocalFree(descriptor);
  if (rc != ERROR_SUCCESS) return tw::fail(win::os_error(rc, "secure " + path.string()));
  return {};
}

}  // namespace

tw::Status secure_folder_chain(const fs::path& target_in, const fs::path& root_in,
                               const SecureFolderObserver& observer) {
  // The chain from the folder nearest to root down to the target.
  auto chain = detail::folders_below(target_in, root_in);
  if (!chain) return tw::fail(std::move(chain).error());
  for (const fs::path& folder : *chain) {
    if (auto secured = secure_one(folder, observer); !secured) return secured;
  }
  return {};
}

}  // namespace platform
