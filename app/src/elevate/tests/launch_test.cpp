// The elevated launches with a scripted prompt, and the real launcher on real processes.
#include <gtest/gtest.h>

#include "elevate/elevate.h"
#include "platform/fake_elevated_launch.h"

namespace {

namespace win = tarnwell::helper::service::win;
using tarnwell::elevate::run_elevated_nowait;
using tarnwell::elevate::run_elevated_wait;

TEST(ElevatedLaunch, ADeclinedPromptIsDeclined) {
  platform::FakeElevatedLauncher launcher;
  launcher.decline_next();
  auto r = run_elevated_wait({"--install-service"}, launcher);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_declined());
  EXPECT_EQ(r.error().text(), "administrator permission was not granted");
  launcher.decline_next();
  auto n = run_elevated_nowait({"--helper"}, launcher);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is_declined());
}

TEST(ElevatedLaunch, OwnExecutableAndQuotedArgumentsAreLaunched) {
  platform::FakeElevatedLauncher launcher;
  launcher.start_next(platform::ChildExit{0});
  ASSERT_TRUE(run_elevated_wait({"--install-service", "--owner-uid", "a b"}, launcher));
  ASSERT_EQ(launcher.launches().size(), 1u);
  EXPECT_EQ(launcher.launches()[0].executable, *tarnwell::elevate::own_exe());
  EXPECT_EQ(launcher.launches()[0].parameters, R"(--install-service --owner-uid "a b")");
}

TEST(ElevatedLaunch, WaitReportsTheChildsExit) {
  struct Case {
    std::optional<std::int32_t> code;
    const char* error;  // nullptr: success
  };
  const Case cases[] = {
      {0, nullptr},
      {1, "exited with status 1"},
      {-2147483647 - 1, "exited with status -2147483648"},
      // A code nobody could read is no success.
      {std::nullopt, "exit status could not be read"},
  };
  for (const auto& c : cases) {
    platform::FakeElevatedLauncher launcher;
    launcher.start_next(platform::ChildExit{c.code});
    auto r = run_elevated_wait({}, launcher);
    if (!c.error) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().is_declined());
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(ElevatedLaunch, OtherLaunchFailuresAreFailedWithTheirChain) {
  platform::FakeElevatedLauncher launcher;
  launcher.fail_next(tw::Error("ShellExecuteEx failed (2)"));
  auto r = run_elevated_nowait({}, launcher);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is_declined());
  EXPECT_EQ(r.error().text(), "ShellExecuteEx failed (2)");
}

#ifndef _WIN32
TEST(ElevatedLaunch, TheRealLauncherHandsEveryArgumentOverIntact) {
  // The child checks what it received and answers by its exit code.
  const std::vector<std::string> args = {
      "-c", R"([ "$#" = 3 ] && [ "$1" = "" ] && [ "$2" = 'C:\dir with space\' ] && [ "$3" = 'q"x\\' ] || exit 7)",
      "sh", "", R"(C:\dir with space\)", R"(q"x\\)"};
  auto child = win::run_elevated("/bin/sh", args);
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ(win::wait_child(**child), 0);
  EXPECT_EQ(win::try_wait_child(**child), platform::ChildExit{0});
}

TEST(ElevatedLaunch, TheRealLauncherPollsAndReportsExitCodes) {
  auto child = win::run_elevated("/bin/sh", {"-c", "sleep 0.3; exit 3"});
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ(win::try_wait_child(**child), std::nullopt);
  EXPECT_EQ(win::wait_child(**child), 3);

  auto missing = win::run_elevated("/nonexistent/tarnwell", {});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().is_declined());
  EXPECT_NE(missing.error().text().find("start /nonexistent/tarnwell"), std::string::npos) << missing.error().text();
}
#else
// The prompt is the system's ("runas"); under Wine it starts the program as it is.
TEST(ElevatedLaunch, TheRealLauncherReportsExitCodesAndMissingPrograms) {
  auto child = win::run_elevated(R"(C:\windows\system32\cmd.exe)", {"/c", "exit 3"});
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ(win::wait_child(**child), 3);
  EXPECT_EQ(win::try_wait_child(**child), platform::ChildExit{3});

  auto missing = win::run_elevated(R"(C:\nonexistent\tarnwell.exe)", {});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().is_declined());
  EXPECT_TRUE(missing.error().text().starts_with("ShellExecuteEx failed")) << missing.error().text();
}
#endif

}  // namespace
