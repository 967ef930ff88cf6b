// The message box needs a desktop to draw on, which the headless Wine runs lack: on Windows
// a watcher finds the box by its caption, checks its text and presses OK.
#include "platform/message_box.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#undef MessageBox

namespace {

TEST(WinMessageBoxOnWindows, ShowsTheErrorAndReturnsWhenClosed) {
  const std::wstring caption = L"Tarnwell test " + std::to_wstring(::GetCurrentProcessId());
  std::atomic<bool> found{false};
  std::wstring text_seen;
  std::thread watcher([&] {
    for (int i = 0; i < 200 && !found; ++i) {
      if (HWND box = ::FindWindowW(L"#32770", caption.c_str())) {
        wchar_t text[256] = {};
        ::GetDlgItemTextW(box, 0xFFFF, text, 256);  // the static text of a message box
        text_seen = text;
        found = true;
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      }
      ::Sleep(50);
    }
  });
  platform::system_message_box().show_error("Tarnwell test " + std::to_string(::GetCurrentProcessId()),
                                            "the service could not start");
  watcher.join();
  EXPECT_TRUE(found);
  EXPECT_EQ(text_seen, L"the service could not start");
}

}  // namespace
