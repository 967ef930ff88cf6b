// The elevated launch through the shell's runas verb: the child gets the parameters as one
// quoted command line, and its handle tells when it ends and with what code.
#include "platform/elevated_launch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "file_test_support.h"

namespace {

namespace fs = std::filesystem;


TEST(WinElevatedLaunch, RunningExecutableIsThisProgram) {
  auto exe = platform::running_executable();
  ASSERT_TRUE(exe) << exe.error().report();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "tarnwell-platform-windows-tests.exe");
  EXPECT_TRUE(fs::is_regular_file(*exe));
}

TEST(WinElevatedLaunch, StartsTheProgramAndReportsItsExit) {
  auto exe = platform::running_executable();
  ASSERT_TRUE(exe);
  auto child = platform::system_elevated_launcher().launch(*exe, "--tw-child exit 7 400");
  ASSERT_TRUE(child) << child.error().error.report();
  EXPECT_EQ((*child)->try_wait(), std::nullopt) << "still running";
  EXPECT_EQ((*child)->wait(), platform::ChildExit{7});
  EXPECT_EQ((*child)->try_wait(), platform::ChildExit{7});
}

TEST(WinElevatedLaunch, AMissingProgramFailsWithoutAPrompt) {
  platform_testing::TempFolder temp;
  auto child = platform::system_elevated_launcher().launch(temp.path() / "missing.exe", "");
  ASSERT_FALSE(child);
  EXPECT_FALSE(child.error().declined);
  EXPECT_NE(child.error().error.report().find("ShellExecuteEx failed"), std::string::npos)
      << child.error().error.report();
}

}  // namespace
