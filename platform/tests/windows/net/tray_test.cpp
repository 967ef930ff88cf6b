// The tray's native menu and icon, built without the shell.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/tray_win32.h"

namespace {

namespace wt = platform::win32_tray;
using platform::TrayMenuItem;

// The zeroed buffer makes an item without text, or a failed call, come back as an empty string.
// Labels longer than 127 characters would be cut.
std::wstring label(HMENU menu, int position) {
  wchar_t text[128] = {};
  ::GetMenuStringW(menu, static_cast<UINT>(position), text, 128, MF_BYPOSITION);
  return text;
}
// Items are addressed by position, not by command id, since separators and submenus have no id to
// ask by.
UINT state(HMENU menu, int position) { return ::GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION); }

TEST(TrayMenu, ItemsChecksSeparatorsAndSubmenusKeepTheirOrderStatesAndIds) {
  const platform::TrayMenu menu{
      TrayMenuItem::item("connect", "Подключить"),
      TrayMenuItem::check("autostart", "Start with Windows", true, true),
      TrayMenuItem::separator(),
      TrayMenuItem::submenu("Country", true,
                            {TrayMenuItem::item("de", "Germany", false), TrayMenuItem::check("nl", "Netherlands", true, false)}),
      TrayMenuItem::item("quit", "Quit"),
  };
  auto built = wt::build_menu(menu);
  ASSERT_TRUE(built) << built.error().report();
  // The handle still belongs to the built object, which must outlive its use here. The test
  // therefore destroys neither this menu nor its submenu.
  auto* top = static_cast<HMENU>((*built)->handle());
  // The separator and the submenu take a position each, so "quit" sits at 4.
  ASSERT_EQ(::GetMenuItemCount(top), 5);
  EXPECT_EQ(label(top, 0), L"Подключить") << "labels are UTF-8 made UTF-16";
  EXPECT_EQ(label(top, 1), L"Start with Windows");
  EXPECT_TRUE(state(top, 1) & MF_CHECKED);
  EXPECT_FALSE(state(top, 0) & (MF_CHECKED | MF_GRAYED));
  EXPECT_TRUE(state(top, 2) & MF_SEPARATOR);
  HMENU country = ::GetSubMenu(top, 3);
  ASSERT_NE(country, nullptr);
  EXPECT_EQ(label(top, 3), L"Country");
  ASSERT_EQ(::GetMenuItemCount(country), 2);
  // "Germany" was made with enabled set to false, which shows as greyed.
  EXPECT_TRUE(state(country, 0) & MF_GRAYED);
  // For a check item the last argument is the tick and the one before it is the enabled state, so
  // "Netherlands" is usable but unticked.
  EXPECT_FALSE(state(country, 1) & MF_CHECKED);

  // Ids are looked up by the command number Windows holds for each item, in the submenu too, so
  // the numbers must be unique across the whole tree.
  const struct {
    HMENU menu;
    int position;
    const char* id;
  } commands[] = {{top, 0, "connect"}, {top, 1, "autostart"}, {country, 0, "de"}, {country, 1, "nl"}, {top, 4, "quit"}};
  for (const auto& c : commands) {
    EXPECT_EQ((*built)->id_of(::GetMenuItemID(c.menu, c.position)), c.id);
  }
  // Zero is what a popup menu returns when nothing was picked, so no item may be given that
  // number.
  EXPECT_EQ((*built)->id_of(0), "") << "a menu closed without a choice";
  EXPECT_EQ((*built)->id_of(99), "");
}

TEST(TrayIconImage, PixelsKeepTheirColourAndAlpha) {
  // Straight RGBA, rows top to bottom: red opaque, green half, blue clear, white opaque.
  const platform::TrayImage image{2, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 255, 255, 255}};
  auto icon = wt::make_icon(image);
  ASSERT_TRUE(icon) << icon.error().report();
  ICONINFO info{};
  // This call makes copies of the icon's two bitmaps, and the caller owns them; both are deleted
  // below apart from the icon itself.
  ASSERT_TRUE(::GetIconInfo(static_cast<HICON>(*icon), &info));
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = 2;
  // A negative height asks for rows from top to bottom, the order of the source image. A positive
  // one would return them flipped.
  header.bmiHeader.biHeight = -2;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(16);
  HDC dc = ::GetDC(nullptr);
  ASSERT_EQ(::GetDIBits(dc, info.hbmColor, 0, 2, bgra.data(), &header, DIB_RGB_COLORS), 2);
  ::ReleaseDC(nullptr, dc);
  // Red and blue change places: 255, 0, 0, 255 becomes 0, 0, 255, 255. The half-transparent green
  // stays at 255 instead of being scaled down to 128, and the clear blue pixel keeps its colour.
  EXPECT_EQ(bgra, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0, 255, 255, 255, 255}));
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  ::DestroyIcon(static_cast<HICON>(*icon));

  // A 2 by 2 image needs 2 * 2 * 4 = 16 bytes, one more than is given.
  EXPECT_FALSE(wt::make_icon({2, 2, std::vector<std::uint8_t>(15)})) << "bytes that do not fill the size";
}

}  // namespace
