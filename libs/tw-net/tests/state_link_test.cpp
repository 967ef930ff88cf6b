// The state folder's securing walk meets links: Wine makes none, so on Windows this runs
// on a real machine only.
#include <filesystem>

#include <gtest/gtest.h>

#include "tw/testing/temp_dir.h"
#include "tw_net/windows/state_dir.h"

namespace fs = std::filesystem;
using tw_net::windows::StateLock;

namespace {

class StateLockLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = tw::testing::make_temp_dir("tw-state");
    state_ = root_ / "tarnwell" / "state";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_, state_;
};

TEST_F(StateLockLinkTest, ALinkAtTheProductFolderIsReplaced) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "tarnwell");
  ASSERT_TRUE(StateLock::acquire(state_, root_));
  EXPECT_FALSE(fs::is_symlink(root_ / "tarnwell"));
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  EXPECT_TRUE(fs::exists(state_ / "netstate.lock"));
}

}  // namespace
