// The privileged side's own files. Wine keeps no owner given to a file: a file of another
// owner is met in tw-net's journal test on a real machine.
#include "platform/privileged_owner.h"

#include <gtest/gtest.h>

#include <fstream>

#include "file_test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(WinPrivilegedOwner, AFileThisProcessMadeIsItsOwnWhenItsOwnerCanBeRead) {
  platform_testing::TempFolder temp;
  const fs::path file = temp.path() / "netstate.json";
  { std::ofstream(file) << "{}"; }
  struct Case {
    const char* what;
    DWORD access;
    bool own;
  };
  // Without READ_CONTROL the owner cannot be read, and an unreadable owner is nobody's.
  const Case cases[] = {{"with READ_CONTROL", READ_CONTROL, true}, {"without it", FILE_READ_ATTRIBUTES, false}};
  for (const auto& c : cases) {
    HANDLE h = ::CreateFileW(file.c_str(), c.access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(platform::owned_by_privileged_side(reinterpret_cast<std::uintptr_t>(h)), c.own) << c.what;
    ::CloseHandle(h);
  }
}

}  // namespace
