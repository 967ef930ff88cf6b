// Privileged folders on Windows: owned by the Administrators group with a protected DACL
// that lets only the system and administrators write; users and the owner-rights principal
// may read and list. Reparse points (junctions, folder links) and files standing where a
// folder belongs are removed themselves, never their targets; the folder is then checked
// and secured through one handle opened without following a reparse point.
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

// Opens the folder itself, never what a link there points to, with the rights to set its
// owner and DACL (or, without the right to take ownership, its DACL alone).
HANDLE open_folder(const fs::path& path, bool& can_take_ownership) {
  constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  constexpr DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = ::CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER, share, nullptr, OPEN_EXISTING, flags,
                           nullptr);
  can_take_ownership = h != INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
    h = ::CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC, share, nullptr, OPEN_EXISTING, flags, nullptr);
  return h;
}

// The owners a secured folder may keep when ownership cannot be taken: the administrators,
// the system and this process's own user; any other user could give itself rights back.
bool acceptable_owner(const std::string& sid) {
  if (sid == "S-1-5-32-544" || sid == "S-1-5-18") return true;
  auto me = win::current_user_sid();
  return me && *me == sid;
}

tw::Status secure_one(const fs::path& path, const SecureFolderObserver& observer) {
  const std::string what = "secure " + path.string();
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

  // Everything from here on goes through one handle: a link swapped in after the check
  // above is seen on the handle, never followed.
  bool can_take_ownership = false;
  win::Handle folder(open_folder(path, can_take_ownership));
  if (!folder) return tw::fail(win::last_error(what));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info)) return tw::fail(win::last_error(what));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return tw::fail(tw::Error(path.string() + " was replaced by a link or a file while it was secured").context(what));

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderSddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return tw::fail(win::last_error(what));
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
      !::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) {
    auto failed = win::last_error(what);
    ::LocalFree(descriptor);
    return tw::fail(std::move(failed));
  }
  DWORD rc = can_take_ownership
                 ? ::SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                         PROTECTED_DACL_SECURITY_INFORMATION,
                                     owner, nullptr, dacl, nullptr)
                 : static_cast<DWORD>(ERROR_ACCESS_DENIED);
  const bool owned = rc == ERROR_SUCCESS;
  if (!owned) {
    if (observer.ownership_failed) observer.ownership_failed(path, win::os_error(rc));
    rc = ::SetSecurityInfo(folder.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, dacl, nullptr);
  }
  ::LocalFree(descriptor);
  if (rc != ERROR_SUCCESS) return tw::fail(win::os_error(rc, what));
  // A folder left to another user (made before us, ownership not taken) is refused.
  if (!owned) {
    auto current = win::owner_of(folder.get(), SE_FILE_OBJECT);
    if (!current) return tw::fail(tw::Error(current.error()).context(what));
    if (!acceptable_owner(*current))
      return tw::fail(tw::Error(path.string() + " is owned by another user (" + *current + ")").context(what));
  }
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
