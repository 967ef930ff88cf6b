#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "platform/private_dirs.h"

namespace fs = std::filesystem;

namespace {

fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }

class PrivateDirTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-private-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(PrivateDirTest, FromTopDownEachFolderIsNarrowedAndAboveItNothingChanges) {
  const fs::path above = root_ / "share";
  const fs::path top = above / "Tarnwell";
  fs::create_directories(top / "logs");
  for (const auto& folder : {above, top, top / "logs"}) fs::permissions(folder, fs::perms::all);
  auto dir = platform::PrivateDir::open(top / "logs" / "new", top);
  ASSERT_TRUE(dir) << dir.error().report();
  EXPECT_EQ(mode_of(above), fs::perms::all);
  for (const auto& folder : {top, top / "logs", top / "logs" / "new"}) EXPECT_EQ(mode_of(folder), fs::perms::owner_all);
  EXPECT_EQ(dir->path(), top / "logs" / "new");
}

TEST_F(PrivateDirTest, AnotherUsersFolderAnywhereFromTopDownIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  const fs::path top = root_ / "Tarnwell";
  for (const auto& foreign : {top, top / "logs"}) {
    fs::remove_all(top);
    fs::create_directories(top / "logs");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    auto dir = platform::PrivateDir::open(top / "logs", top);
    ASSERT_FALSE(dir) << foreign;
    EXPECT_EQ(dir.error().report(), foreign.string() + " belongs to another user (uid 65534)");
  }
  // Above the top, another user's folder (a shared parent) is passed through.
  ASSERT_EQ(::chown(top.c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(root_.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(platform::PrivateDir::open(top / "x", top));
}

TEST_F(PrivateDirTest, FilesAreCreated0600AndAtomicWritesCanRefuseToReplace) {
  auto dir = platform::PrivateDir::open(root_ / "d");
  ASSERT_TRUE(dir);
  ASSERT_TRUE(dir->write_atomically("key", "first", "key.tmp", false));
  auto second = dir->write_atomically("key", "second", "key.tmp", false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().os_code(), EEXIST);
  ASSERT_TRUE(dir->write_atomically("key", "third", "key.tmp"));
  std::ifstream in(root_ / "d" / "key");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "third");
  EXPECT_EQ(mode_of(root_ / "d" / "key"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "d"), fs::directory_iterator()), 1);

  { std::ofstream(root_ / "d" / "wide.log") << "w"; }
  fs::permissions(root_ / "d" / "wide.log", fs::perms::all);
  auto fd = dir->open_append("wide.log");
  ASSERT_TRUE(fd);
  ::close(*fd);
  EXPECT_EQ(mode_of(root_ / "d" / "wide.log"), fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(root_ / "d" / "key", root_ / "d" / "link.log");
  auto link = dir->open_append("link.log");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().report(), (root_ / "d" / "link.log").string() + " is a link, not a file");
}

// The product build's privileged folders are fixed; no environment moves them.
TEST(KnownFolders, TheProductsPrivilegedFoldersAreFixed) {
  setenv("ProgramData", "/tmp/elsewhere", 1);
  setenv("XDG_STATE_HOME", "/tmp/elsewhere", 1);
  EXPECT_EQ(platform::privileged_root_prefix(), "");
  EXPECT_EQ(platform::privileged_data_dir(), "/var/lib/tarnwell");
  EXPECT_EQ(platform::privileged_state_dir(), "/var/lib/tarnwell/state");
  EXPECT_EQ(platform::privileged_log_dir(), "/var/log/tarnwell");
  EXPECT_EQ(platform::service_install_dir(), "/opt/tarnwell/service");
  EXPECT_EQ(platform::service_socket_path(), "/run/tarnwell/tarnwelld.sock");
}

}  // namespace
