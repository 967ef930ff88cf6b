// The elevation prompt through the shell's "runas" verb. The caller gets the process
// handle of the started program and can wait for it or poll it.
#include "platform/elevated_launch.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "file_support.h"

namespace platform {
namespace {

// Starts a program with administrator rights and lets the caller follow it to its end.
// ShellElevatedLauncher makes the shell call, separates a refused prompt from other failures, and
// passes the process handle to a ProcessHandleChild, which owns it from then on. There try_wait
// and wait share reap, which stores the exit under a lock so that later calls get the same answer.
// running_executable gives the path of the current program.
class ProcessHandleChild final : public ChildProcess {
 public:
  explicit ProcessHandleChild(HANDLE process) : process_(process) {}

  std::optional<ChildExit> try_wait() override { return reap(0); }
  // With an infinite wait reap cannot time out, so the result holds a value.
  ChildExit wait() override { return *reap(INFINITE); }

 private:
  std::optional<ChildExit> reap(DWORD wait_ms) {
    std::lock_guard lock(mu_);
    if (exit_) return exit_;
    const DWORD waited = ::WaitForSingleObject(process_.get(), wait_ms);
    if (waited == WAIT_TIMEOUT) return std::nullopt;
    DWORD code = 0;
    // The code is read only after the process has ended, since a running one reports 259, which
    // could also be a real exit code.
    if (waited == WAIT_OBJECT_0 && ::GetExitCodeProcess(process_.get(), &code)) {
      // Codes with the top bit set turn negative: 0xC0000005 becomes -1073741819.
      exit_ = ChildExit{static_cast<std::int32_t>(code)};
    } else {
      exit_ = ChildExit{std::nullopt};  // its end cannot be read
    }
    return exit_;
  }

  win::Handle process_;
  std::mutex mu_;
  std::optional<ChildExit> exit_;
};

class ShellElevatedLauncher final : public ElevatedLauncher {
 public:
  std::expected<std::unique_ptr<ChildProcess>, LaunchError> launch(const std::filesystem::path& executable,
                                                                   const std::string& parameters) override {
    // Both strings must outlive ShellExecuteExW, because info holds only pointers into them.
    const std::wstring file = executable.wstring();
    const std::wstring params = win::to_wide(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS makes the shell fill in hProcess. NOASYNC finishes the launch before the call
    // returns, which matters because COM is shut down right after. FLAG_NO_UI suppresses the
    // shell's error boxes.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = params.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;

    // The shell may use COM for the prompt; S_FALSE (already initialised) also counts.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const BOOL ok = ::ShellExecuteExW(&info);
    // Read before CoUninitialize, which could overwrite the thread's last error.
    const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
    // Only a successful initialisation is balanced; if the thread already uses another COM mode,
    // the call failed and there is nothing to undo.
    if (SUCCEEDED(com)) ::CoUninitialize();

    if (ok) {
      // The shell can report success without a new process, which would leave nothing to wait for.
      if (info.hProcess == nullptr) {
        return std::unexpected(LaunchError{false, tw::Error("ShellExecuteEx returned no process handle")});
      }
      return std::make_unique<ProcessHandleChild>(info.hProcess);
    }
    if (code == ERROR_CANCELLED) {
      return std::unexpected(LaunchError{true, tw::Error("administrator permission was not granted")});
    }
    return std::unexpected(LaunchError{false, win::os_error(code, fmt::format("ShellExecuteEx failed ({})", code))});
  }
};

}  // namespace

ElevatedLauncher& system_elevated_launcher() {
  static ShellElevatedLauncher launcher;
  return launcher;
}

// Doubles the buffer until the path fits: 260, 520 and so on up to 33280 characters, after which
// it gives up.
std::expected<std::filesystem::path, tw::Error> running_executable() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(win::last_error());
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    // A cut answer fills the buffer exactly; try a larger one (long paths reach 32767).
    if (buffer.size() >= 32768) return std::unexpected(win::os_error(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
