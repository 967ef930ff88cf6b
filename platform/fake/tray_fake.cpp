/*
 * Records what is done to a tray icon so that tests can read it back. create hands out an icon
 * that writes its changes into the tray's record under the tray's mutex, and record returns a copy
 * taken under the same mutex.
 */
#include "platform/fake_tray.h"

namespace platform {

class FakeTray::Icon final : public TrayIcon {
 public:
  // The icon keeps a plain reference and its destructor still writes to the record, so the tray
  // must outlive it.
  explicit Icon(FakeTray& tray) : tray_(tray) {}
  ~Icon() override {
    std::lock_guard lock(tray_.mutex_);
    tray_.record_.live = false;
  }
  tw::Status set_menu(const TrayMenu& menu) override {
    std::lock_guard lock(tray_.mutex_);
    tray_.record_.menu_updates++;
    tray_.record_.shown.menu = menu;
    return {};
  }
  tw::Status set_tooltip(std::string_view tooltip) override {
    std::lock_guard lock(tray_.mutex_);
    tray_.record_.tooltip_updates++;
    tray_.record_.shown.tooltip = std::string(tooltip);
    return {};
  }
  tw::Status set_icon(const TrayImage& icon) override {
    std::lock_guard lock(tray_.mutex_);
    // A scripted failure returns before the count and the shown icon change.
    if (tray_.fail_icon_) return tw::fail(*tray_.fail_icon_);
    tray_.record_.icon_updates++;
    tray_.record_.shown.icon = icon;
    return {};
  }

 private:
  FakeTray& tray_;
};

void FakeTray::fail_creation(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  fail_creation_ = std::move(text);
}
void FakeTray::fail_icon_updates(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  fail_icon_ = std::move(text);
}

tw::Result<std::unique_ptr<TrayIcon>> FakeTray::create(const TrayIconContent& content) {
  std::lock_guard lock(mutex_);
  // A refused creation leaves the record untouched.
  if (fail_creation_) return tw::fail(*fail_creation_);
  record_.creates++;
  record_.live = true;
  record_.shown = content;
  return std::unique_ptr<TrayIcon>(std::make_unique<Icon>(*this));
}

FakeTray::Record FakeTray::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

}  // namespace platform
