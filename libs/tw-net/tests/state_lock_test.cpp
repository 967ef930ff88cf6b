#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tw/testing/temp_dir.h"
#include "tw_net/net_error.h"
#include "tw_net/windows/state_dir.h"

namespace fs = std::filesystem;
using tw_net::windows::StateLock;

namespace {

class StateLockTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = tw::testing::make_temp_dir("tw-state");
    state_ = root_ / "tarnwell" / "state";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_, state_;
};

TEST_F(StateLockTest, SecondAcquireIsBusyUntilTheFirstGoes) {
  {
    auto first = StateLock::acquire(state_, root_);
    ASSERT_TRUE(first) << first.error().report();
    auto second = StateLock::acquire(state_, root_);
    ASSERT_FALSE(second);
    EXPECT_EQ(tw_net::NetError::from(second.error()), tw_net::NetError::busy());
    EXPECT_EQ(second.error().report(), "another Tarnwell helper holds the network state");

#if !defined(_WIN32)
    const pid_t child = ::fork();
    if (child == 0) ::_exit(StateLock::acquire(state_, root_) ? 0 : 3);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 3);
#endif
  }
  EXPECT_TRUE(StateLock::acquire(state_, root_));
  EXPECT_EQ(fs::file_size(state_ / "netstate.lock"), 0u);
}

TEST_F(StateLockTest, ExistingFolderAndLockKeepTheirContent) {
  fs::create_directories(state_);
  { std::ofstream(state_ / "netstate.json") << "{}"; }
  { std::ofstream(state_ / "netstate.lock") << "old"; }
  ASSERT_TRUE(StateLock::acquire(state_, root_));
  EXPECT_TRUE(fs::exists(state_ / "netstate.json"));
  EXPECT_EQ(fs::file_size(state_ / "netstate.lock"), 3u);
}

}  // namespace
