#include "platform/message_box.h"

#include <windows.h>

#include "file_support.h"

// <windows.h> names MessageBoxA/W through this macro; the interface owns the name here.
#undef MessageBox

namespace platform {
namespace {

class Win32MessageBox final : public MessageBox {
 public:
  void show_error(std::string_view caption, std::string_view text) override {
    const std::wstring wide_caption = win::to_wide(caption);
    const std::wstring wide_text = win::to_wide(text);
    // No owner window: the report may come before or after the main window exists.
    ::MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }
};

}  // namespace

MessageBox& system_message_box() {
  static Win32MessageBox box;
  return box;
}

}  // namespace platform
