// The shell opens the URL with the user's default browser. Only what passes the https
// check reaches ShellExecuteW, so a file path or a program name can never be run.
#include "platform/url_opener.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "file_support.h"

namespace platform {
namespace {

class ShellUrlOpener final : public UrlOpener {
 public:
  tw::Status open(std::string_view url) override {
    if (!is_absolute_https(url)) return tw::fail("refuse to open a URL that is not absolute https");
    const std::wstring target = win::to_wide(url);
    // The shell may hand the URL to a COM server; S_FALSE (already initialised) also counts.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    const DWORD code = ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
    // Values up to 32 are errors (the old WinExec codes); the thread's last error tells more.
    if (result <= 32) {
      return tw::fail(win::os_error(code != ERROR_SUCCESS ? code : static_cast<DWORD>(result),
                                    "open " + std::string(url)));
    }
    return {};
  }
};

}  // namespace

UrlOpener& system_url_opener() {
  static ShellUrlOpener opener;
  return opener;
}

}  // namespace platform
