#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/file_lock.h"

namespace fs = std::filesystem;

namespace {

class FileLockTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-lock-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Returns whether a fresh child process could take the lock.
bool child_can_lock(const fs::path& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto lock = platform::FileLock::open(path);
    ::_exit(lock && lock->try_lock() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FileLockTest, SecondLockFailsInTheSameProcessAndInAnother) {
  const fs::path path = dir_ / "netstate.lock";
  auto first = platform::FileLock::open(path);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->try_lock());
  auto second = platform::FileLock::open(path);
  ASSERT_TRUE(second);
  auto refused = second->try_lock();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), platform::lock_held_elsewhere());
  EXPECT_FALSE(child_can_lock(path));
  { auto released = std::move(*first); }
  EXPECT_TRUE(child_can_lock(path));
}

TEST_F(FileLockTest, AKilledHolderReleasesTheLock) {
  const fs::path path = dir_ / "netstate.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto lock = platform::FileLock::open(path);
    const char ok = lock && lock->try_lock() ? 'y' : 'n';
    (void)::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_FALSE(child_can_lock(path));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(child_can_lock(path));
}

TEST_F(FileLockTest, OpeningKeepsContentAndRefusesALink) {
  const fs::path path = dir_ / "netstate.lock";
  { std::ofstream(path) << "keep"; }
  auto lock = platform::FileLock::open(path);
  ASSERT_TRUE(lock && lock->try_lock());
  EXPECT_EQ(fs::file_size(path), 4u);
  fs::create_symlink(path, dir_ / "link.lock");
  EXPECT_FALSE(platform::FileLock::open(dir_ / "link.lock"));
}

}  // namespace
