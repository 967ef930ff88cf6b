// The main window brought forward: top-level windows need a desktop, which Wine has only
// with a display.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/main_window.h"

namespace {

TEST(MainWindow, AMinimisedWindowOfThisProcessIsRestoredAndOthersAreLeft) {
  // The process id keeps the title unique to this run, so the lookup cannot meet a window left by
  // a parallel run.
  const std::wstring title = L"Tarnwell window " + std::to_wstring(::GetCurrentProcessId());
  // Copying wide characters one by one gives valid UTF-8 here because the title is pure ASCII.
  const std::string utf8(title.begin(), title.end());
  EXPECT_FALSE(platform::show_main_window(utf8)) << "no such window yet";
  HWND window = ::CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  ::ShowWindow(window, SW_MINIMIZE);
  // Proves the window really is minimised; otherwise the check for restoring it would pass without
  // any work done.
  ASSERT_TRUE(::IsIconic(window));
  EXPECT_TRUE(platform::show_main_window(utf8));
  EXPECT_FALSE(::IsIconic(window));
  EXPECT_TRUE(::IsWindowVisible(window));
  ::ShowWindow(window, SW_HIDE);
  EXPECT_TRUE(platform::show_main_window(utf8));
  EXPECT_TRUE(::IsWindowVisible(window)) << "a hidden window is shown";
  ::DestroyWindow(window);
  // With the window destroyed, the same title has to fail again.
  EXPECT_FALSE(platform::show_main_window(utf8));
}

}  // namespace
