/*
 * Supplies the Windows tests with temporary folders, security descriptors as text, and child
 * processes that are this same program. Child starts the running executable with a marker, a role
 * name and arguments; in the new process ChildStart finds the marker, looks the role up in the
 * table filled by RegisterChildRole objects, runs it and exits with its result, which Child::wait
 * hands to the parent. Roles must therefore be registered during static initialisation, before the
 * test environments are set up.
 */
#include "file_test_support.h"

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include "platform/elevated_launch.h"
#include "platform/known_folders.h"
#include "../../windows/file_support.h"

namespace platform_testing {
namespace {

namespace fs = std::filesystem;

// A function-local static is built on first use, so RegisterChildRole objects in other source
// files can fill the table whatever order their initialisers run in.
std::map<std::string, ChildRole>& roles() {
  static std::map<std::string, ChildRole> table;
  return table;
}

// The class must be TokenUser or TokenOwner, as anything other than TokenUser is read as a
// TOKEN_OWNER. A failure gives an empty string.
std::string sid_of_token(TOKEN_INFORMATION_CLASS which) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, which, nullptr, 0, &size);
  // The call before this one has no buffer and just reports the size needed. The SID found below
  // points into this buffer, so it has to be turned into text while the buffer lives.
  std::vector<unsigned char> buffer(size);
  std::string out;
  if (size != 0 && ::GetTokenInformation(token, which, buffer.data(), size, &size)) {
    PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                  : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    out = platform::win::sid_text(sid);
  }
  ::CloseHandle(token);
  return out;
}

std::string sddl_from(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION what) {
  LPWSTR text = nullptr;
  std::string out;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, what, &text, nullptr)) {
    out = platform::win::to_utf8(text);
    ::LocalFree(text);
  }
  return out;
}

// Runs the role this program was started for and ends the process. As a test
// environment it runs once every file's roles are registered and before the first test.
class ChildStart final : public ::testing::Environment {
 public:
  void SetUp() override {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr) return;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(platform::win::to_utf8(argv[i]));
    ::LocalFree(argv);
    // A child's command line holds at least the program, the marker and the role. An ordinary test
    // run returns here and goes on to its tests.
    if (args.size() < 3 || args[1] != "--tw-child") return;
    const auto role = roles().find(args[2]);
    // 99 tells the parent that no role has this name; the role itself sees just the arguments
    // after its name, from index 3 on.
    const int code = role == roles().end() ? 99 : role->second({args.begin() + 3, args.end()});
    // ExitProcess does not go through exit(), so buffered output is flushed by hand first.
    std::fflush(nullptr);
    ::ExitProcess(static_cast<UINT>(code));
  }
};

// "exit <code> [sleep ms]": sleeps, then ends with the code.
int exit_role(const std::vector<std::string>& args) {
  if (args.size() > 1) ::Sleep(static_cast<DWORD>(std::stoul(args[1])));
  return args.empty() ? 0 : std::stoi(args[0]);
}
const RegisterChildRole exit_child("exit", exit_role);

// GoogleTest takes ownership of the environment object and deletes it.
[[maybe_unused]] ::testing::Environment* const child_start = ::testing::AddGlobalTestEnvironment(new ChildStart);

}  // namespace

RegisterChildRole::RegisterChildRole(const char* name, ChildRole role) { roles()[name] = role; }

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  // The process id separates parent and child, the counter separates folders within one process:
  // process 4120 makes tw-test-4120-0, then tw-test-4120-1.
  path_ = platform::temp_dir() / ("tw-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                  std::to_string(counter.fetch_add(1)));
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  // With an error code the removal does not throw on a file still in use, which a destructor must
  // not do.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string sddl_of(const fs::path& path, SECURITY_INFORMATION what) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = path.wstring();
  if (::GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr, &descriptor) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::string out = sddl_from(descriptor, what);
  ::LocalFree(descriptor);
  return out;
}

std::string sddl_of_handle(HANDLE handle, SECURITY_INFORMATION what) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr, &descriptor) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::string out = sddl_from(descriptor, what);
  ::LocalFree(descriptor);
  return out;
}

std::string user_sid() { return sid_of_token(TokenUser); }
std::string token_owner_sid() { return sid_of_token(TokenOwner); }

// When the start fails process_ stays null: started() is then false and wait() gives nothing.
Child::Child(const std::string& role, const std::vector<std::string>& args) {
  auto exe = platform::running_executable();
  if (!exe) return;
  std::string line = "\"" + exe->string() + "\" --tw-child " + role;
  // The quotes keep a path with spaces as one argument when the child splits the line again. Role
  // "exit" with {"7", "400"} ends the line in: --tw-child exit "7" "400".
  for (const auto& a : args) line += " \"" + a + "\"";
  // CreateProcessW may write into the command line, so it gets a modifiable buffer of its own.
  std::wstring command = platform::win::to_wide(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(exe->c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return;
  }
  ::CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
}

Child::~Child() {
  if (process_ == nullptr) return;
  // A wait of zero just asks whether the child still runs; one that does is ended so that it does
  // not outlive its test.
  if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_, 1);
  ::CloseHandle(process_);
}

std::optional<DWORD> Child::wait(DWORD wait_ms) {
  // A timeout leaves the child running and the handle open, so the caller may wait again.
  if (process_ == nullptr || ::WaitForSingleObject(process_, wait_ms) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process_, &code)) return std::nullopt;
  return code;
}

}  // namespace platform_testing
