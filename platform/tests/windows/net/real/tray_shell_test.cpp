// The notification icon itself needs the shell's tray, which Wine has only with a desktop.
#include <gtest/gtest.h>

#include "platform/tray.h"

namespace {

TEST(TrayShell, AnIconIsAddedChangedAndRemoved) {
  platform::TrayIconContent content;
  content.tooltip = "Tarnwell";
  content.icon = platform::make_tray_image(std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16).value();
  content.menu = {platform::TrayMenuItem::item("quit", "Quit")};
  auto icon = platform::system_tray().create(content);
  ASSERT_TRUE(icon) << icon.error().report();
  EXPECT_TRUE((*icon)->set_tooltip("Tarnwell: connected"));
  EXPECT_TRUE((*icon)->set_menu({platform::TrayMenuItem::item("disconnect", "Disconnect")}));
  EXPECT_TRUE((*icon)->set_icon(platform::make_tray_image(std::vector<std::uint8_t>(32 * 32 * 4, 90), 32, 32).value()));
  icon->reset();
  // A second icon after the first is gone registers again.
  EXPECT_TRUE(platform::system_tray().create(content));
}

}  // namespace
