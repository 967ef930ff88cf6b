#pragma once
// The system clipboard's text. Windows builds only; on Linux the GUI's toolkit owns the
// clipboard.

#include <chrono>
#include <string>
#include <string_view>

#include "tw/result.h"

namespace platform {

struct ClipboardOptions {
  // Another program may hold the clipboard open for a moment; it is asked again until then.
  std::chrono::milliseconds open_wait{500};
};

// Replaces the clipboard's content with the UTF-8 text.
tw::Status set_clipboard_text(std::string_view text, const ClipboardOptions& options = {});
// The clipboard's text; an empty text when it holds none.
tw::Result<std::string> clipboard_text(const ClipboardOptions& options = {});

}  // namespace platform
