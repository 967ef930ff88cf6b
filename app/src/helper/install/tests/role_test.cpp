/*
 * Compares the settings the installer takes from its role with the platform's own folders and with
 * fixed names and timings. The expected names, log path and driver differ between Windows and
 * other systems, while the timings are the same on both.
 */
#include "helper/install/role.h"

#include <gtest/gtest.h>

#include "platform/known_folders.h"

namespace tarnwell::helper::service::win {
namespace {

namespace fs = std::filesystem;

TEST(RoleSettings, TheBuildsOwnFoldersAndNoDriverHere) {
  auto settings = role_settings();
  ASSERT_TRUE(settings) << settings.error().report();
  EXPECT_EQ(settings->install_dir, platform::service_install_dir());
  EXPECT_EQ(install_dir().value(), platform::service_install_dir());
#if defined(_WIN32)
  EXPECT_EQ(settings->installed_exe_name, "tarnwell.exe");
  EXPECT_EQ(settings->service_log, R"(%ProgramData%\Tarnwell\service.log)");
  ASSERT_TRUE(settings->driver) << "wintun.dll goes beside the service";
  EXPECT_EQ(settings->driver->file_name, "wintun.dll");
#else
  EXPECT_EQ(settings->installed_exe_name, "tarnwell");
  EXPECT_EQ(settings->service_log, (platform::privileged_log_dir() / "service.log").string());
  EXPECT_FALSE(settings->driver) << "the TUN driver is the kernel's here";
#endif
  EXPECT_EQ(settings->timings.start_timeout, std::chrono::seconds(10));
  EXPECT_EQ(settings->timings.stop_timeout, std::chrono::seconds(30));
  // Twenty tries with a pause of 250 ms come to about 5 seconds of waiting.
  EXPECT_EQ(settings->timings.removal_tries, 20);
  EXPECT_EQ(settings->timings.removal_pause, std::chrono::milliseconds(250));
  auto exe = settings->own_exe();
  ASSERT_TRUE(exe);
#if defined(_WIN32)
  EXPECT_EQ(exe->filename(), "tarnwell-helper-install-tests.exe");
  EXPECT_TRUE(fs::is_regular_file(*exe)) << exe->string();
#else
  // The proc entry is a symbolic link to the running program, so both sides are resolved before
  // they are compared.
  EXPECT_EQ(fs::canonical(*exe), fs::canonical("/proc/self/exe"));
#endif
}

}  // namespace
}  // namespace tarnwell::helper::service::win
