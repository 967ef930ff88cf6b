#include "file_support.h"

#include <aclapi.h>
#include <sddl.h>

#include <system_error>
#include <vector>

namespace platform::win {

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

tw::Error os_error(DWORD code, std::string what_failed) {
  tw::Error error = tw::Error::from_os(static_cast<int>(code));
  if (!what_failed.empty()) error.context(std::move(what_failed));
  return error;
}

tw::Error last_error(std::string what_failed) { return os_error(::GetLastError(), std::move(what_failed)); }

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
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return tw::fail(last_error("read token user"));
  }
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

tw::Result<std::string> owner_of(HANDLE handle, SE_OBJECT_TYPE type) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc =
      ::GetSecurityInfo(handle, type, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return tw::fail(os_error(rc));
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
