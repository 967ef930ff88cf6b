/*
 * Wraps Win32 calls so that failures come back as tw::Error values and text crosses between UTF-8
 * and UTF-16. Both current_user_sid and owner_of go through sid_text, so their results can be
 * compared as plain strings. Memory the system allocates is released with LocalFree in the
 * function that received it.
 */
#include "file_support.h"

#include <aclapi.h>
#include <sddl.h>

#include <system_error>
#include <vector>

#include "platform/utf16.h"

namespace platform::win {

// to_utf8 reads wchar_t units in place as char16_t, which needs both to have the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// wchar_t is UTF-16 on Windows: the one conversion's code units as they are.
std::wstring to_wide(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string to_utf8(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

tw::Error os_error(DWORD code, std::string what_failed) {
  tw::Error error = tw::Error::from_os(static_cast<int>(code));
  if (!what_failed.empty()) error.context(std::move(what_failed));
  return error;
}

tw::Error last_error(std::string what_failed) { return os_error(::GetLastError(), std::move(what_failed)); }

// An empty result means the conversion failed; owner_of turns it into ERROR_INVALID_SID.
std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = to_utf8(text);
  ::LocalFree(text);
  return out;
}

tw::Result<std::string> current_user_sid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return tw::fail(last_error("open process token"));
  Handle token(raw);
  // The first query passes no buffer and is expected to fail: it only stores the size needed,
  // because a SID varies in length.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return tw::fail(last_error("read token user"));
  }
  // The SID pointer leads into `buffer`, so the text is made before the buffer goes.
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

tw::Result<std::string> owner_of(HANDLE handle, SE_OBJECT_TYPE type) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc =
      ::GetSecurityInfo(handle, type, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor);
  // GetSecurityInfo returns its error code directly, so the thread's last error is not consulted.
  if (rc != ERROR_SUCCESS) return tw::fail(os_error(rc));
  // `owner` points inside `descriptor`; it must be turned into text before LocalFree.
  std::string text = owner != nullptr ? sid_text(owner) : std::string();
  ::LocalFree(descriptor);
  if (text.empty()) return tw::fail(os_error(ERROR_INVALID_SID));
  return text;
}

tw::Status set_protected_dacl(HANDLE handle, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return tw::fail(last_error());
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  DWORD rc = ERROR_SUCCESS;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    // Kept at once, since the LocalFree below could change the thread's last error.
    rc = ::GetLastError();
  } else {
    rc = ::SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, dacl, nullptr);
  }
  ::LocalFree(descriptor);
  if (rc != ERROR_SUCCESS) return tw::fail(os_error(rc));
  return {};
}

}  // namespace platform::win
