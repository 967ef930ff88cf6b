#include "platform/env_var.h"

#include <windows.h>

#include "file_support.h"

namespace platform {

std::optional<std::string> env_var(const char* name) {
  const std::wstring wide_name = win::to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    if (n < value.size()) {
      value.resize(n);
      return win::to_utf8(value);
    }
    value.resize(n);  // n counts the terminating zero when the buffer was too small
  }
}

}  // namespace platform
