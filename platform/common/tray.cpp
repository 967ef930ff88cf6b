#include "platform/tray.h"

#include <mutex>

#include "fmt/format.h"

namespace platform {

TrayMenuItem TrayMenuItem::item(std::string id, std::string label, bool enabled) {
  return TrayMenuItem{Kind::Item, std::move(id), std::move(label), enabled, false, {}};
}
TrayMenuItem TrayMenuItem::check(std::string id, std::string label, bool enabled, bool checked) {
  return TrayMenuItem{Kind::Check, std::move(id), std::move(label), enabled, checked, {}};
}
TrayMenuItem TrayMenuItem::submenu(std::string label, bool enabled, std::vector<TrayMenuItem> items) {
  return TrayMenuItem{Kind::Submenu, {}, std::move(label), enabled, false, std::move(items)};
}
TrayMenuItem TrayMenuItem::separator() { return TrayMenuItem{Kind::Separator, {}, {}, true, false, {}}; }

tw::Result<TrayImage> make_tray_image(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return tw::fail(fmt::format("icon size {}x{} is empty", width, height));
  if (rgba.size() != std::size_t{width} * height * 4)
    return tw::fail(fmt::format("icon of {}x{} needs {} bytes, got {}", width, height,
                                std::size_t{width} * height * 4, rgba.size()));
  return TrayImage{width, height, std::move(rgba)};
}

namespace {

// The handlers are copied out under the lock and called outside it, so a handler may
// replace itself and events from several threads never wait on one another's handler.
struct Handlers {
  std::mutex mutex;
  std::shared_ptr<const TrayMenuHandler> menu;
  std::shared_ptr<const TrayIconHandler> icon;
};
Handlers& handlers() {
  static Handlers h;
  return h;
}

}  // namespace

void set_tray_menu_handler(TrayMenuHandler handler) {
  auto next = handler ? std::make_shared<const TrayMenuHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(handlers().mutex);
  handlers().menu = std::move(next);
}
void set_tray_icon_handler(TrayIconHandler handler) {
  auto next = handler ? std::make_shared<const TrayIconHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(handlers().mutex);
  handlers().icon = std::move(next);
}
void dispatch_tray_menu_event(std::string_view id) {
  std::shared_ptr<const TrayMenuHandler> h;
  {
    std::lock_guard lock(handlers().mutex);
    h = handlers().menu;
  }
  if (h) (*h)(id);
}
void dispatch_tray_icon_event(const TrayIconEvent& event) {
  std::shared_ptr<const TrayIconHandler> h;
  {
    std::lock_guard lock(handlers().mutex);
    h = handlers().icon;
  }
  if (h) (*h)(event);
}

tw::Result<std::unique_ptr<TrayIcon>> NullTray::create(const TrayIconContent&) {
  return tw::fail("no system tray on this desktop (no display)");
}

}  // namespace platform
