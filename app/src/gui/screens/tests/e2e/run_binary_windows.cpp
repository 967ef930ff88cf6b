#include <windows.h>

#include <string>

#include "run_binary.h"

namespace tarnwell::gui::testing {

namespace {

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// One argument as CommandLineToArgvW reads it back: quoted, with the backslashes before a
// quote doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    line.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(2 * slashes, L'\\');
  line += L'"';
}

}  // namespace

// The child keeps this process's environment: under Wine that holds the X display its
// OpenGL window draws on. Its data folders are the system's known folders (the Wine
// prefix's), which screenshot mode does not write. Windows always has a desktop, so the
// screenshot is drawn in the real window: the pointer is first put in the screen's far
// corner, away from the window, as no user's hand lies on it. (Wine skips a move to where
// it believes the pointer already is, so it is moved twice.)
int run_binary(const std::vector<std::string>& args, const std::filesystem::path&) {
  const int right = GetSystemMetrics(SM_CXSCREEN) - 1, bottom = GetSystemMetrics(SM_CYSCREEN) - 1;
  SetCursorPos(right - 1, bottom - 1);
  SetCursorPos(right, bottom);
  const std::wstring exe = wide(TARNWELL_BINARY);
  std::wstring line;
  append_quoted(line, exe);
  for (const auto& a : args) {
    line += L' ';
    append_quoted(line, wide(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  CloseHandle(pi.hThread);
  int status = -1;
  if (WaitForSingleObject(pi.hProcess, 60'000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) status = static_cast<int>(code);
  } else {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 10'000);
  }
  CloseHandle(pi.hProcess);
  return status;
}

}  // namespace tarnwell::gui::testing
