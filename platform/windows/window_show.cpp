// The main window brought forward by the Win32 window calls.
#include <winsock2.h>
#include <windows.h>

#include "platform/main_window.h"
#include "wintun_win32.h"

namespace platform {

bool show_main_window(std::string_view title) {
  const std::wstring text = winnet::widen(title);
  HWND window = ::FindWindowW(nullptr, text.c_str());
  if (window == nullptr) return false;
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  // A window of another program with the same title is left alone.
  if (owner != ::GetCurrentProcessId()) return false;
  ::ShowWindow(window, ::IsIconic(window) ? SW_RESTORE : SW_SHOW);
  ::SetForegroundWindow(window);
  return true;
}

}  // namespace platform
