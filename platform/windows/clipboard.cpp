// The clipboard's text as CF_UNICODETEXT.
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <thread>

#include "platform/clipboard.h"
#include "wintun_win32.h"

namespace platform {
namespace {

// Writes and reads the clipboard's text, converting between the program's narrow strings and
// UTF-16. Both directions go through open_clipboard, which retries every 10 ms because another
// program may hold the clipboard. The deadline is checked only after a failed attempt, so a wait
// of zero still tries once. After a successful open, both functions run on to CloseClipboard
// without an early return.
tw::Status open_clipboard(const ClipboardOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.open_wait;
  while (!::OpenClipboard(nullptr)) {
    if (std::chrono::steady_clock::now() >= deadline) return tw::fail(winnet::last_win32_error("open the clipboard"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace

tw::Status set_clipboard_text(std::string_view text, const ClipboardOptions& options) {
  const std::wstring wide = winnet::widen(text);
  // Counts the terminating zero: "ab" takes (2 + 1) * 2 = 6 bytes.
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  // SetClipboardData requires movable memory. The block is filled before the clipboard is opened,
  // which keeps the time other programs are shut out short.
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return tw::fail(winnet::last_win32_error("copy to the clipboard"));
  void* target = ::GlobalLock(memory);
  std::memcpy(target, wide.c_str(), bytes);
  ::GlobalUnlock(memory);
  if (auto opened = open_clipboard(options); !opened) {
    ::GlobalFree(memory);
    return opened;
  }
  tw::Status result;
  if (!::EmptyClipboard()) {
    result = tw::fail(winnet::last_win32_error("copy to the clipboard"));
    ::GlobalFree(memory);
  } else if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    result = tw::fail(winnet::last_win32_error("copy to the clipboard"));
    ::GlobalFree(memory);
  }  // else the clipboard owns the memory now
  ::CloseClipboard();
  return result;
}

// A clipboard without text is no error: the result is then an empty string.
tw::Result<std::string> clipboard_text(const ClipboardOptions& options) {
  TW_TRY(open_clipboard(options));
  std::string text;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT); data != nullptr) {
    // The block stays the clipboard's property, so it is copied and unlocked before closing, and
    // not freed.
    if (const auto* wide = static_cast<const wchar_t*>(::GlobalLock(data)); wide != nullptr) {
      // Bounded by the block's size: the text need not end in a zero.
      const std::size_t capacity = ::GlobalSize(data) / sizeof(wchar_t);
      std::size_t length = 0;
      while (length < capacity && wide[length] != L'\0') ++length;
      text = winnet::narrow(std::wstring_view(wide, length));
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

}  // namespace platform
