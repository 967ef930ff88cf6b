// Thread names through SetThreadDescription/GetThreadDescription, looked up at run time:
// systems before Windows 10 1607 lack them, and there a name is simply not kept.
#include "platform/thread.h"

#include <windows.h>

#include "file_support.h"

namespace platform {
namespace {

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <typename F>
F kernel_function(const char* name) {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  return kernel != nullptr ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(kernel, name))) : nullptr;
}

// Static initialisation runs on the process's initial thread.
const DWORD initial_thread = ::GetCurrentThreadId();

}  // namespace

void set_current_thread_name(std::string_view name) {
  static const auto set = kernel_function<SetDescription>("SetThreadDescription");
  if (set == nullptr) return;
  const std::wstring wide = win::to_wide(name);
  set(::GetCurrentThread(), wide.c_str());
}

std::string current_thread_name() {
  static const auto get = kernel_function<GetDescription>("GetThreadDescription");
  if (get == nullptr) return {};
  PWSTR text = nullptr;
  if (FAILED(get(::GetCurrentThread(), &text)) || text == nullptr) return {};
  std::string name = win::to_utf8(text);
  ::LocalFree(text);
  return name;
}

bool is_main_thread() { return ::GetCurrentThreadId() == initial_thread; }

}  // namespace platform
