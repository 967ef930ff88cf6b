/*
 * Checks, by changing DISPLAY and WAYLAND_DISPLAY for the process first, that a missing or
 * unreachable display makes tray creation answer with a readable error instead of a tray.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/tray.h"

namespace platform {
namespace {

TEST(SystemTray, WithoutADisplayTheNullTrayAnswers) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto made = system_tray().create({{TrayMenuItem::item("open", "Open")}, "tip", {}, false});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().display(), "no system tray on this desktop (no display)");
}

TEST(SystemTray, ADisplayThatCannotBeOpenedFailsCreationPlainly) {
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("DISPLAY", ":987", 1);  // nothing listens there
  // 32 * 32 * 4 is 4096 bytes, four per pixel, so the failure below cannot come from a malformed
  // icon.
  auto image = make_tray_image(std::vector<std::uint8_t>(32 * 32 * 4, 0), 32, 32);
  ASSERT_TRUE(image);
  auto made = system_tray().create({{TrayMenuItem::item("open", "Open")}, "tip", *image, false});
  ASSERT_FALSE(made);
  // Just the start of the text is compared, which leaves the reason in the rest of it open.
  EXPECT_TRUE(made.error().display().starts_with("no system tray on this desktop")) << made.error().display();
  // A second attempt answers the same at once.
  auto again = system_tray().create({});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), made.error().display());
}

}  // namespace
}  // namespace platform
