#pragma once
// Small helpers the Win32 files share: UTF-8 and UTF-16 texts, the thread's last error as an
// error value, owned handles, and the current user's identity.
#include <windows.h>
#include <accctrl.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tw/result.h"

namespace platform::win {

// UTF-16 with no terminating zero (std::wstring keeps one of its own for c_str()).
std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The thread's last error, with `what_failed` as its context when not empty.
tw::Error last_error(std::string what_failed = {});
tw::Error os_error(DWORD code, std::string what_failed = {});

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// The handles of the interfaces travel in their `int` fields: Windows keeps only the low
// 32 bits of a kernel handle significant, so the conversion is lossless (HandleToLong).
inline int handle_to_int(HANDLE h) { return static_cast<int>(::HandleToLong(h)); }
inline HANDLE int_to_handle(int value) { return ::LongToHandle(value); }

// The SID of the current process's user as text ("S-1-5-21-…").
tw::Result<std::string> current_user_sid();
// The SID as text.
std::string sid_text(PSID sid);

// The owner of an open handle's object, as SID text.
tw::Result<std::string> owner_of(HANDLE handle, SE_OBJECT_TYPE type);

// Applies `sddl`'s DACL, protected from inheritance, to the open `handle`.
tw::Status set_protected_dacl(HANDLE handle, const std::wstring& sddl);

}  // namespace platform::win
