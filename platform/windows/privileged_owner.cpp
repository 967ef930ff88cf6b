/*
 * Decides whether an open file's owner is LocalSystem, the Administrators group or the user
 * running this process. SIDs are compared in binary form, and a failed query gives false, so an
 * unreadable owner never passes.
 */
#include "platform/privileged_owner.h"

#include <windows.h>
#include <aclapi.h>

#include <vector>

namespace platform {
namespace {

bool is_process_user(PSID sid) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  // The && order matters: EqualSid reads the buffer only after the second query has filled it.
  bool same = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
              ::EqualSid(sid, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  ::CloseHandle(token);
  return same;
}

}  // namespace

bool owned_by_privileged_side(std::uintptr_t file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(reinterpret_cast<HANDLE>(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // `owner` points into `descriptor`, so all comparisons finish before it is freed. The process
  // token is opened only when neither well-known SID matches.
  const bool trusted = owner != nullptr && (::IsWellKnownSid(owner, WinLocalSystemSid) ||
                                            ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                            is_process_user(owner));
  ::LocalFree(descriptor);
  return trusted;
}

}  // namespace platform
