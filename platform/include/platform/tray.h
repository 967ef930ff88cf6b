#pragma once
// The system tray: one icon with a context menu, a tooltip and an RGBA image. Menu and
// icon events go to two process-wide handlers, which the facility may call from any of
// its threads; a handler must only queue work and return.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tw/result.h"

namespace platform {

struct TrayMenuItem {
  enum class Kind : std::uint8_t { Item, Check, Submenu, Separator };
  Kind kind = Kind::Item;
  std::string id;  // empty for submenus and separators
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::vector<TrayMenuItem> children;  // submenus only

  static TrayMenuItem item(std::string id, std::string label, bool enabled = true);
  static TrayMenuItem check(std::string id, std::string label, bool enabled, bool checked);
  static TrayMenuItem submenu(std::string label, bool enabled, std::vector<TrayMenuItem> items);
  static TrayMenuItem separator();
  bool operator==(const TrayMenuItem&) const = default;
};
using TrayMenu = std::vector<TrayMenuItem>;

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
struct TrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const TrayImage&) const = default;
};
// Checks that the bytes hold exactly width × height pixels of a non-empty image.
tw::Result<TrayImage> make_tray_image(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

enum class TrayButton : std::uint8_t { Left, Right, Middle };
enum class TrayButtonState : std::uint8_t { Down, Up };
struct TrayIconEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

using TrayMenuHandler = std::function<void(std::string_view id)>;
using TrayIconHandler = std::function<void(const TrayIconEvent&)>;

// Process-wide handlers; replacing one takes effect for the next event. Safe from any thread.
void set_tray_menu_handler(TrayMenuHandler handler);
void set_tray_icon_handler(TrayIconHandler handler);
// What the facilities call when the desktop reports an event.
void dispatch_tray_menu_event(std::string_view id);
void dispatch_tray_icon_event(const TrayIconEvent& event);

struct TrayIconContent {
  TrayMenu menu;
  std::string tooltip;
  TrayImage icon;
  bool menu_on_left_click = false;
};

// A live tray icon; dropping it removes the icon.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual tw::Status set_menu(const TrayMenu& menu) = 0;
  virtual tw::Status set_tooltip(std::string_view tooltip) = 0;
  virtual tw::Status set_icon(const TrayImage& icon) = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual tw::Result<std::unique_ptr<TrayIcon>> create(const TrayIconContent& content) = 0;
};

// A tray where the desktop has none: creation fails with a text that says so.
class NullTray final : public Tray {
 public:
  tw::Result<std::unique_ptr<TrayIcon>> create(const TrayIconContent& content) override;
};

// The desktop's tray: the status-notifier indicator when a display is there, else the null one.
Tray& system_tray();

}  // namespace platform
