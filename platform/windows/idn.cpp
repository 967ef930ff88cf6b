// IDN to ASCII by the system's IdnToAscii (normaliz).
#include <winsock2.h>
#include <windows.h>

#include "platform/idn.h"
#include "wintun_win32.h"

namespace platform {

std::optional<std::string> idn_to_ascii(std::string_view utf8_name) {
  if (utf8_name.empty()) return std::nullopt;
  const std::wstring name = winnet::widen(utf8_name);
  if (name.empty()) return std::nullopt;  // not UTF-8
  // Without an output buffer the call only returns the length needed. The input length is passed
  // explicitly, so `n` counts no terminating zero.
  const int n = ::IdnToAscii(0, name.c_str(), static_cast<int>(name.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  // A count other than `n` is treated as failure, so `out` is never partly filled.
  if (::IdnToAscii(0, name.c_str(), static_cast<int>(name.size()), out.data(), n) != n) return std::nullopt;
  return winnet::narrow(out);
}

}  // namespace platform
