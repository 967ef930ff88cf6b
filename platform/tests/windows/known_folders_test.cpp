// Known folders from the shell and the temporary folder from the system; the privileged
// folders are fixed, whatever the environment says.
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "file_test_support.h"

namespace {

namespace fs = std::filesystem;

// Sets a variable for the scope of one test.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    // The old value is copied because the runtime's pointer may not survive the change below. Both
    // the Win32 environment and the C runtime's table are then set, so code reading either one
    // sees the new value.
    if (const wchar_t* old = ::_wgetenv(name)) old_ = old;
    ::SetEnvironmentVariableW(name, value.c_str());
    ::_wputenv_s(name, value.c_str());
  }
  ~ScopedEnv() {
    ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr);
    ::_wputenv_s(name_, old_ ? old_->c_str() : L"");
  }

 private:
  // Kept as a pointer, so the name must outlive the object; the string literals used here do.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

TEST(WinKnownFolders, LocalAppDataIsTheUsersExistingFolder) {
  const auto folder = platform::local_app_data();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_absolute()) << folder->string();
  EXPECT_TRUE(fs::is_directory(*folder)) << folder->string();
  EXPECT_EQ(folder->filename(), "Local") << folder->string();
  EXPECT_EQ(folder->parent_path().filename(), "AppData") << folder->string();
}

TEST(WinKnownFolders, TempDirFollowsTheSystemWithoutATrailingSeparator) {
  platform_testing::TempFolder ours;
  const auto before = platform::temp_dir();
  EXPECT_TRUE(before.is_absolute());
  EXPECT_TRUE(fs::is_directory(before)) << before.string();
  {
    // The system takes TMP first; the answer is re-read on every call.
    ScopedEnv tmp(L"TMP", ours.path().wstring() + L"\\");
    // TMP was set with a backslash at its end, so equality with the bare path shows that the
    // separator is removed.
    EXPECT_EQ(platform::temp_dir(), ours.path());
  }
  // The scope has ended and TMP is back, so a result remembered from the inner call would fail
  // here.
  EXPECT_EQ(platform::temp_dir(), before);
}

TEST(WinKnownFolders, PrivilegedFoldersAreFixedByTheBuild) {
  // Points ProgramData at another drive; the C:\ProgramData paths expected below show that the
  // variable is not consulted.
  ScopedEnv program_data(L"ProgramData", L"D:\\elsewhere");
  EXPECT_EQ(platform::privileged_root_prefix(), fs::path());
  EXPECT_EQ(platform::privileged_data_dir(), fs::path(L"C:\\ProgramData\\Tarnwell"));
  EXPECT_EQ(platform::privileged_state_dir(), fs::path(L"C:\\ProgramData\\Tarnwell\\state"));
  EXPECT_EQ(platform::privileged_log_dir(), fs::path(L"C:\\ProgramData\\Tarnwell"));
  EXPECT_EQ(platform::service_socket_path(), fs::path(L"\\\\.\\pipe\\tarnwelld"));
  // The parent of the Program Files folder is not spelled out, so this path is checked by its last
  // two names and by the existence of the folder above them.
  const auto install = platform::service_install_dir();
  EXPECT_TRUE(install.is_absolute()) << install.string();
  EXPECT_EQ(install.filename(), "service");
  EXPECT_EQ(install.parent_path().filename(), "Tarnwell");
  EXPECT_TRUE(fs::is_directory(install.parent_path().parent_path())) << "the Program Files folder exists";
}

}  // namespace
