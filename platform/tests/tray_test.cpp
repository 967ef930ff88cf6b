/*
 * Exercises tray images, the process-wide event handlers, and the two trays that need no desktop.
 * Events travel through free functions: the dispatch calls reach the handler currently set, and a
 * click on the fake tray arrives at the same menu handler. The handlers here capture local
 * variables by reference, so each test that sets one puts it back to null before those locals end.
 */
#include "platform/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/fake_tray.h"

namespace platform {
namespace {

TEST(TrayImage, SizeMustMatchTheBytes) {
  EXPECT_TRUE(make_tray_image(std::vector<std::uint8_t>(32 * 32 * 4), 32, 32));
  auto short_bytes = make_tray_image(std::vector<std::uint8_t>(10), 32, 32);
  ASSERT_FALSE(short_bytes);
  EXPECT_EQ(short_bytes.error().display(), "icon of 32x32 needs 4096 bytes, got 10");
  // A zero size is refused although 0 * 0 * 4 bytes matches the empty vector, so the byte count
  // alone does not decide.
  EXPECT_FALSE(make_tray_image({}, 0, 0));
}

TEST(TrayHandlers, ProcessWideAndCallableFromAnyThread) {
  // Atomic because four threads run the handlers at once; 4 threads of 100 rounds give 400 of each
  // event.
  std::atomic<int> menus = 0, icons = 0;
  set_tray_menu_handler([&](std::string_view id) {
    if (id == "x") ++menus;
  });
  set_tray_icon_handler([&](const TrayIconEvent&) { ++icons; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int j = 0; j < 100; ++j) {
        dispatch_tray_menu_event("x");
        dispatch_tray_icon_event({});
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(menus.load(), 400);
  EXPECT_EQ(icons.load(), 400);
  set_tray_menu_handler(nullptr);
  set_tray_icon_handler(nullptr);
  dispatch_tray_menu_event("x");  // no handler: nothing happens
  EXPECT_EQ(menus.load(), 400);
}

TEST(FakeTray, RecordsFailsAndInjects) {
  FakeTray tray;
  tray.fail_creation("no tray today");
  auto failed = tray.create({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "no tray today");
  // Clearing the stored failure lets the same tray object create an icon again.
  tray.fail_creation(std::nullopt);
  auto icon = tray.create({{TrayMenuItem::item("open", "Open")}, "tip", {}, false});
  ASSERT_TRUE(icon);
  EXPECT_TRUE(tray.record().live);
  ASSERT_TRUE((*icon)->set_tooltip("other"));
  EXPECT_EQ(tray.record().shown.tooltip, "other");
  EXPECT_EQ(tray.record().tooltip_updates, 1);
  std::string seen;
  set_tray_menu_handler([&](std::string_view id) { seen = id; });
  tray.click_menu("open");
  EXPECT_EQ(seen, "open");
  set_tray_menu_handler(nullptr);
  // Destroying the returned icon is what ends the live state in the record.
  icon->reset();
  EXPECT_FALSE(tray.record().live);
}

TEST(NullTray, FailsWithAClearText) {
  NullTray tray;
  auto made = tray.create({});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().display(), "no system tray on this desktop (no display)");
}

}  // namespace
}  // namespace platform
