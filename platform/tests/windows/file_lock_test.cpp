// LockFileEx locks belong to the handle: a second handle is refused, in this process and in
// another one, and closing the holder's handle frees the lock.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include "file_test_support.h"

namespace {

using platform::FileLock;
using platform_testing::Child;

// Exit codes of the "lock" child: 0 locked, 3 held elsewhere, 1 other failure.
int lock_role(const std::vector<std::string>& args) {
  if (args.size() != 1) return 1;
  auto lock = FileLock::open(args[0]);
  if (!lock) return 1;
  auto held = lock->try_lock();
  if (held) return 0;
  return held.error().kind() == platform::lock_held_elsewhere() ? 3 : 1;
}
const platform_testing::RegisterChildRole lock_child("lock", lock_role);

TEST(WinFileLock, SecondHandleInTheSameProcessIsRefusedUntilTheFirstCloses) {
  platform_testing::TempFolder temp;
  const auto path = temp.path() / "netstate.lock";
  auto first = FileLock::open(path);
  ASSERT_TRUE(first) << first.error().report();
  ASSERT_TRUE(first->try_lock());
  {
    auto second = FileLock::open(path);
    ASSERT_TRUE(second) << second.error().report();  // opening is shared; locking is not
    auto held = second->try_lock();
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind(), platform::lock_held_elsewhere());
  }
  // A moved lock keeps the lock; dropping it frees the file.
  FileLock moved = std::move(*first);
  auto third = FileLock::open(path);
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->try_lock());
  { FileLock gone = std::move(moved); }
  EXPECT_TRUE(third->try_lock());
}

TEST(WinFileLock, AnotherProcessIsRefusedWhileTheLockIsHeld) {
  platform_testing::TempFolder temp;
  const auto path = temp.path() / "netstate.lock";
  {
    auto holder = FileLock::open(path);
    ASSERT_TRUE(holder && holder->try_lock());
    Child refused("lock", {path.string()});
    ASSERT_TRUE(refused.started());
    EXPECT_EQ(refused.wait(), 3u);
  }
  Child free_now("lock", {path.string()});
  ASSERT_TRUE(free_now.started());
  EXPECT_EQ(free_now.wait(), 0u);
}

TEST(WinFileLock, OpenCreatesTheFileAndNeverTruncatesIt) {
  platform_testing::TempFolder temp;
  const auto path = temp.path() / "lock";
  { std::FILE* f = ::_wfopen(path.c_str(), L"wb"); std::fputs("keep", f); std::fclose(f); }
  auto lock = FileLock::open(path);
  ASSERT_TRUE(lock);
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
  auto created = FileLock::open(temp.path() / "new.lock");
  ASSERT_TRUE(created);
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "new.lock"));
  EXPECT_FALSE(FileLock::open(temp.path() / "missing" / "x.lock"));
}

}  // namespace
