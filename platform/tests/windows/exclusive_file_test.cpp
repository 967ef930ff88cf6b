// An exclusive file is made afresh by its writer: whatever stood at the name goes first,
// and a failed write leaves nothing.
#include "platform/exclusive_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "file_test_support.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WinExclusiveFile, ReplacesWhatStoodAtTheName) {
  platform_testing::TempFolder temp;
  auto dir = platform::PrivateDir::open(temp.path() / "helper");
  ASSERT_TRUE(dir);
  ASSERT_TRUE(platform::create_exclusive_file(*dir, "token", "first"));
  EXPECT_EQ(read_all(dir->path() / "token"), "first");
  // A leftover file and a folder give way (a link: real/private_dirs_acl_test.cpp).
  ASSERT_TRUE(platform::create_exclusive_file(*dir, "token", "second"));
  EXPECT_EQ(read_all(dir->path() / "token"), "second");
  fs::create_directory(dir->path() / "was-folder");
  ASSERT_TRUE(platform::create_exclusive_file(*dir, "was-folder", "third"));
  EXPECT_EQ(read_all(dir->path() / "was-folder"), "third");

}

TEST(WinExclusiveFile, AFileThatCannotBeRemovedFailsTheCreate) {
  platform_testing::TempFolder temp;
  auto dir = platform::PrivateDir::open(temp.path() / "helper");
  ASSERT_TRUE(dir);
  // Held open without delete sharing: it cannot go, and nothing is written in its place.
  const fs::path busy = dir->path() / "busy";
  HANDLE h = ::CreateFileW(busy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto made = platform::create_exclusive_file(*dir, "busy", "x");
  ::CloseHandle(h);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().report().find("remove busy"), std::string::npos) << made.error().report();
  EXPECT_EQ(fs::file_size(busy), 0u);
}

}  // namespace
