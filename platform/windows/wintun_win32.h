#pragma once
// Small helpers shared by the network and shell facilities on Windows: UTF-8 and UTF-16
// texts, and Win32 error codes as errors.
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

#include "file_support.h"
#include "tw/result.h"

namespace platform::winnet {

inline std::wstring widen(std::string_view text) { return win::to_wide(text); }
inline std::string narrow(std::wstring_view text) { return win::to_utf8(text); }

// The system's message for a Win32 error code, with " (os error N)" as on every platform.
inline tw::Error win32_error(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? narrow(std::wstring_view(buffer, n)) : "Unknown error";
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) text.pop_back();
  text += " (os error " + std::to_string(code) + ")";
  return tw::Error(std::move(text), std::error_code(static_cast<int>(code), std::system_category()));
}

inline tw::Error last_win32_error(std::string what_failed) {
  return win32_error(::GetLastError()).context(std::move(what_failed));
}

}  // namespace platform::winnet
