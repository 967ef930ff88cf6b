// Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE (a second server of a name just adds
// instances), so the refusal of a second server is shown on Windows only.
#include "platform/pipe.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

namespace {

TEST(WinPipeOnWindows, TheFirstServerHoldsTheNameUntilItGoes) {
  asio::io_context io;
  const std::filesystem::path name = L"\\\\.\\pipe\\tw-first-" + std::to_wstring(::GetCurrentProcessId());
  {
    auto first = platform::system_pipes().serve(io.get_executor(), name);
    ASSERT_TRUE(first) << first.error().report();
    auto second = platform::system_pipes().serve(io.get_executor(), name);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().os_code(), ERROR_ACCESS_DENIED) << second.error().report();
    auto end = platform::system_pipes().open(io.get_executor(), name);
    EXPECT_TRUE(end) << "the first still serves";
  }
  EXPECT_TRUE(platform::system_pipes().serve(io.get_executor(), name));
}

}  // namespace
