// Thread names as the system records them, and which thread is the initial one.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(WinThread, NamesTheCallingThreadOnly) {
  std::string seen_before;
  std::string seen_after;
  bool main_there = true;
  std::thread worker([&] {
    seen_before = platform::current_thread_name();
    platform::set_current_thread_name("tw-blocking-pool-worker");
    seen_after = platform::current_thread_name();
    main_there = platform::is_main_thread();
  });
  worker.join();
  EXPECT_EQ(seen_before, "");
  // Windows keeps the whole name (Linux cuts it to 15 bytes).
  EXPECT_EQ(seen_after, "tw-blocking-pool-worker");
  EXPECT_FALSE(main_there);
  EXPECT_TRUE(platform::is_main_thread());
  EXPECT_NE(platform::current_thread_name(), "tw-blocking-pool-worker");
}

}  // namespace
