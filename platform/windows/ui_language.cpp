// The user's preferred UI languages as Windows lists them (language names, most
// preferred first), read afresh on every call so that a change of the setting shows.
#include "platform/ui_language.h"

#include <windows.h>

#include "file_support.h"

namespace platform {
namespace {

class Win32UiLanguages final : public UiLanguages {
 public:
  std::vector<std::string> preferred() const override {
    ULONG count = 0;
    ULONG size = 0;
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
    std::wstring buffer(size, L'\0');
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) return {};
    // A list of zero-terminated names, ended by an empty one.
    std::vector<std::string> out;
    const wchar_t* at = buffer.c_str();
    const wchar_t* end = at + buffer.size();
    while (at < end && *at != L'\0') {
      std::wstring_view name(at);
      out.push_back(win::to_utf8(name));
      at += name.size() + 1;
    }
    return out;
  }
};

}  // namespace

const UiLanguages& system_ui_languages() {
  static const Win32UiLanguages languages;
  return languages;
}

}  // namespace platform
