#pragma once
// Tests only: a tray that records every call, fails creation when told, and injects menu
// and icon events through the process-wide handlers as the desktop would.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace platform {

class FakeTray final : public Tray {
 public:
  struct Record {
    int creates = 0;          // successful creations
    int menu_updates = 0;     // set_menu calls on a live icon
    int tooltip_updates = 0;
    int icon_updates = 0;
    bool live = false;        // an icon exists and was not dropped
    TrayIconContent shown;       // what the icon shows now
  };

  // The next creations fail with this text until cleared.
  void fail_creation(std::optional<std::string> text);
  // Makes set_icon on the live icon fail with this text until cleared.
  void fail_icon_updates(std::optional<std::string> text);

  tw::Result<std::unique_ptr<TrayIcon>> create(const TrayIconContent& content) override;

  Record record() const;
  // Events as the desktop delivers them: through the process-wide handlers.
  void click_menu(std::string_view id) const { dispatch_tray_menu_event(id); }
  void icon_event(const TrayIconEvent& event) const { dispatch_tray_icon_event(event); }

 private:
  class Icon;
  mutable std::mutex mutex_;
  std::optional<std::string> fail_creation_;
  std::optional<std::string> fail_icon_;
  Record record_;
};

}  // namespace platform
