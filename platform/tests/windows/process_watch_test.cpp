// A process handle tells whether its process has ended, without waiting.
#include "platform/process_watch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "file_test_support.h"

namespace {

TEST(WinProcessWatch, TellsARunningProcessFromAnEndedOne) {
  auto self = platform::ProcessWatch::open(::GetCurrentProcessId());
  ASSERT_TRUE(self) << self.error().report();
  EXPECT_FALSE(self->ended());

  platform_testing::Child child("exit", {"0", "300"});
  ASSERT_TRUE(child.started());
  auto watch = platform::ProcessWatch::open(child.pid());
  ASSERT_TRUE(watch) << watch.error().report();
  EXPECT_FALSE(watch->ended());
  ASSERT_EQ(child.wait(), 0u);
  EXPECT_TRUE(watch->ended());
  // A moved watch keeps watching the same process.
  platform::ProcessWatch moved = std::move(*watch);
  EXPECT_TRUE(moved.ended());
}

TEST(WinProcessWatch, AnIdWithoutAProcessIsGone) {
  // Process ids are multiples of four: this one names no process.
  auto none = platform::ProcessWatch::open(0xFFFFFFF1u);
  ASSERT_FALSE(none);
  EXPECT_TRUE(platform::ProcessWatch::gone(none.error())) << none.error().report();
  EXPECT_FALSE(platform::ProcessWatch::gone(tw::Error::from_os(ERROR_ACCESS_DENIED)));
}

}  // namespace
