#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/secure_folder.h"

namespace fs = std::filesystem;

namespace {

class SecureFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-secure-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    observer_.replacing = [this](const fs::path& p) { replaced_.push_back(p); };
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  std::vector<fs::path> replaced_;
  platform::SecureFolderObserver observer_;
};

fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }
const fs::perms k755 = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                       fs::perms::others_read | fs::perms::others_exec;

TEST_F(SecureFolderTest, CreatesAndSecuresTheChainBelowRoot) {
  const fs::path state = root_ / "tarnwell" / "state";
  fs::create_directories(root_ / "tarnwell");
  fs::permissions(root_ / "tarnwell", fs::perms::all);
  ASSERT_TRUE(platform::secure_folder_chain(state, root_, observer_));
  EXPECT_TRUE(fs::is_directory(state));
  EXPECT_EQ(mode_of(root_ / "tarnwell"), k755);
  EXPECT_EQ(mode_of(state), k755);
  EXPECT_TRUE(replaced_.empty());
  // Repeating is harmless and keeps what the folder holds.
  { std::ofstream(state / "netstate.json") << "{}"; }
  ASSERT_TRUE(platform::secure_folder_chain(state, root_, observer_));
  EXPECT_TRUE(fs::exists(state / "netstate.json"));
}

TEST_F(SecureFolderTest, ALinkInTheChainIsReplacedAndItsTargetLeftAlone) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  { std::ofstream(elsewhere / "precious") << "x"; }
  fs::create_directories(root_ / "var");
  fs::create_directory_symlink(elsewhere, root_ / "var" / "tarnwell");
  const fs::path state = root_ / "var" / "tarnwell" / "state";
  ASSERT_TRUE(platform::secure_folder_chain(state, root_ / "var", observer_));
  EXPECT_FALSE(fs::is_symlink(root_ / "var" / "tarnwell"));
  EXPECT_TRUE(fs::is_directory(state));
  EXPECT_EQ(replaced_, std::vector<fs::path>{root_ / "var" / "tarnwell"});
  EXPECT_TRUE(fs::exists(elsewhere / "precious"));
  EXPECT_FALSE(fs::exists(elsewhere / "state"));
}

TEST_F(SecureFolderTest, AFileNamedLikeTheFolderIsReplaced) {
  fs::create_directories(root_ / "tarnwell");
  { std::ofstream(root_ / "tarnwell" / "state") << "not a folder"; }
  ASSERT_TRUE(platform::secure_folder_chain(root_ / "tarnwell" / "state", root_, observer_));
  EXPECT_TRUE(fs::is_directory(root_ / "tarnwell" / "state"));
  EXPECT_EQ(replaced_, std::vector<fs::path>{root_ / "tarnwell" / "state"});
}

TEST_F(SecureFolderTest, OutsideTheRootOnlyTheTargetIsSecured) {
  const fs::path other = root_ / "other";
  fs::create_directories(other);
  fs::permissions(other, fs::perms::all);
  ASSERT_TRUE(platform::secure_folder_chain(other / "state", root_ / "unrelated", observer_));
  EXPECT_EQ(mode_of(other / "state"), k755);
  EXPECT_EQ(mode_of(other), fs::perms::all);
}

TEST_F(SecureFolderTest, AParentOutsideTheChainThatIsAFileFailsWithCreate) {
  { std::ofstream(root_ / "afile") << "x"; }
  auto status = platform::secure_folder_chain(root_ / "afile" / "state", root_ / "afile", observer_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), "create " + (root_ / "afile").string());
  EXPECT_TRUE(fs::is_regular_file(root_ / "afile"));
}

}  // namespace
