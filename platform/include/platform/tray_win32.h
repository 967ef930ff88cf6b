#pragma once
// Pieces of the Windows tray (Shell_NotifyIconW on a message-only window, its menu shown
// with TrackPopupMenu) that stand without the shell: the native menu of a tray menu and
// the icon of an image. Windows builds only.

#include <memory>
#include <string>
#include <vector>

#include "platform/tray.h"
#include "tw/result.h"

namespace platform::win32_tray {

// A popup menu whose items carry command numbers 1, 2, ...: ids[n - 1] is the id of
// command n. Destroyed with the object.
class NativeMenu {
 public:
  NativeMenu(void* menu, std::vector<std::string> ids) : menu_(menu), ids_(std::move(ids)) {}
  ~NativeMenu();
  NativeMenu(const NativeMenu&) = delete;
  NativeMenu& operator=(const NativeMenu&) = delete;
  void* handle() const { return menu_; }  // HMENU
  // The item id of a command the menu returned; empty for 0 or an unknown number.
  std::string id_of(unsigned command) const;

 private:
  void* menu_;
  std::vector<std::string> ids_;
};

tw::Result<std::unique_ptr<NativeMenu>> build_menu(const TrayMenu& menu);

// An icon (HICON) of the image, alpha kept; the caller destroys it with DestroyIcon.
tw::Result<void*> make_icon(const TrayImage& image);

}  // namespace platform::win32_tray
