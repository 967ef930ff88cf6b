#pragma once
// The tray icon's model: what it shows (TrayState), the menu built from it, the bolt icon,
// the two event handlers that turn desktop events into TrayAction values, and the per-frame
// synchronisation that creates the icon once, updates it on change and carries out the
// queued actions on the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/lang.h"
#include "platform/tray.h"
#include "tarnwell/gui/screen.h"
#include "tw/async/unbounded_queue.h"
#include "tw/result.h"

namespace tarnwell::tray {

enum class TrayStatus : std::uint8_t { Off, Connecting, On };

struct TrayServer {
  std::string code;
  std::string label;
  bool selected = false;
  bool operator==(const TrayServer&) const = default;
};

struct TrayState {
  std::string tooltip;
  std::string open, connect, disconnect, servers_label, routing, devices, account, settings, support, quit;
  std::vector<TrayServer> servers;
  bool signed_in = false;
  TrayStatus status = TrayStatus::Off;
  bool operator==(const TrayState&) const = default;
};

struct TrayAction {
  enum class Kind : std::uint8_t { Toggle, SelectServer, Open, Navigate, Quit };
  Kind kind = Kind::Open;
  std::string code;   // SelectServer
  gui::Screen screen;  // Navigate
  bool operator==(const TrayAction&) const = default;
};

// What the tray reads of the application, in the application's terms.
struct TrayInputs {
  i18n::Lang lang = i18n::Lang::En;
  TrayStatus status = TrayStatus::Off;
  std::string connected_country;            // when connected
  std::vector<std::string> country_codes;   // the country list, in list order
  std::map<std::string, std::optional<std::uint32_t>> pings;  // none: the ping failed
  bool signed_in = false;
  std::optional<std::string> current_country;
};

TrayState state(const TrayInputs& in);
platform::TrayMenu build_menu(const TrayState& state);
// The 32 × 32 bolt: grey while off or connecting, violet when on.
tw::Result<platform::TrayImage> status_icon(TrayStatus status);

using ActionSender = tw::async::UnboundedSender<TrayAction>;
using Repaint = std::function<void()>;  // callable from any thread
void on_menu_event(const ActionSender& tx, const Repaint& repaint, std::string_view id);
void on_icon_event(const ActionSender& tx, const Repaint& repaint, const platform::TrayIconEvent& event);

struct TrayHandle {
  tw::async::UnboundedReceiver<TrayAction> actions;
  std::unique_ptr<platform::TrayIcon> icon;
  TrayState shown;
};

// The application side of the tray: what sync reads and the actions it carries out.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual bool screenshot_mode() const = 0;
  virtual TrayInputs tray_inputs() const = 0;
  virtual std::optional<TrayHandle>& tray_handle() = 0;
  virtual bool& tray_attempted() = 0;
  virtual void tray_toggle() = 0;
  virtual void tray_select_server(const std::string& code) = 0;
  virtual void tray_open() = 0;
  virtual void tray_navigate(const gui::Screen& screen) = 0;
  virtual void tray_quit() = 0;
};

// Per frame, after the event pump.
void sync(TrayHost& host, platform::Tray& facility, const Repaint& repaint);

}  // namespace tarnwell::tray
