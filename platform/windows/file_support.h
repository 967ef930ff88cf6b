#pragma once
// Small helpers the Win32 files share: UTF-8 and UTF-16 texts, the thread's last error as an
// error value, and the current user's identity.
#include <windows.h>
#include <accctrl.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/win_handle.h"
#include "tw/result.h"

namespace platform::win {

// UTF-16 with no terminating zero (std::wstring keeps one of its own for c_str()).
std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The thread's last error, with `what_failed` as its context when not empty.
tw::Error last_error(std::string what_failed = {});
tw::Error os_error(DWORD code, std::string what_failed = {});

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
