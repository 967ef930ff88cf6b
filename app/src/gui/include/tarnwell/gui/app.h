#pragma once
// The one application object of the GUI process: every piece of GUI state, the per-frame
// logic (event pump, tray), the actions that screens and the tray call, and the exit hook.
// Nothing here draws; the frame and the screens read and change these fields.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/messages.h"
#include "i18n/lang.h"
#include "store/config.h"
#include "tarnwell/gui/screen.h"
#include "tarnwell/tray/tray.h"
#include "tw/async/unbounded_queue.h"
#include "tw/result.h"
#include "tw_api/records.h"

namespace platform {
class Tray;
}

namespace tarnwell::backend {
class BackendHandle;
}

namespace tarnwell::gui {

class Region;

using AppClock = std::chrono::steady_clock;

// Not loaded, loading, loaded with the value, or failed with a text.
template <class T>
struct Loadable {
  struct NotLoaded {
    bool operator==(const NotLoaded&) const = default;
  };
  struct Loading {
    bool operator==(const Loading&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  std::variant<NotLoaded, Loading, T, Failed> state;

  bool not_loaded() const { return std::holds_alternative<NotLoaded>(state); }
  bool loading() const { return std::holds_alternative<Loading>(state); }
  bool loaded() const { return std::holds_alternative<T>(state); }
  const T* value() const { return std::get_if<T>(&state); }
  const std::string* failure() const {
    auto* f = std::get_if<Failed>(&state);
    return f ? &f->text : nullptr;
  }
  void set_loading() { state = Loading{}; }
  void reset() { state = NotLoaded{}; }
  void set(backend::Outcome<T> outcome) {
    if (outcome) state = std::move(*outcome);
    else state = Failed{std::move(outcome.error())};
  }
  bool operator==(const Loadable&) const = default;
};

// The toast model the frame draws: text already translated, and when it was raised.
struct AppToast {
  std::string text;
  AppClock::time_point created;
};
inline constexpr std::size_t max_app_toasts = 3;

// The connection as shown, with the instant this process learned of a connection.
struct ShownConn {
  enum class Kind : std::uint8_t { Disconnected, Connecting, Connected };
  Kind kind = Kind::Disconnected;
  std::string country;
  std::string server;
  AppClock::time_point since{};
  bool disconnected() const { return kind == Kind::Disconnected; }
  bool connected() const { return kind == Kind::Connected; }
};

struct ScreenshotOptions {
  std::string output;
  float width = 1120;
  float height = 760;
  std::string screen = "home";
  bool connected = false;
  bool live = false;
};

enum class ChromeStyle : std::uint8_t { Windows, MacOs, Other };
enum class ServiceAction : std::uint8_t { None, Install, Remove };

struct UsageShown {
  std::uint64_t today_down = 0, today_up = 0, month_down = 0, month_up = 0, total_down = 0, total_up = 0;
};

// The application's end of a running backend: the command side and the event side.
class BackendPort {
 public:
  virtual ~BackendPort() = default;
  // Never blocks; false when the backend is known to be gone and the command was dropped.
  virtual bool send(backend::BackendCommand command) = 0;
  // The next pending event, without waiting.
  virtual std::optional<backend::BackendEvent> try_recv() = 0;
  // True once the backend is known to have ended (its event side closed and drained).
  virtual bool ended() const = 0;
  // Closes the command queue, which starts the backend's own closing steps, and waits
  // for them at most `limit`. True when they ended in time.
  virtual bool shut_down(std::chrono::milliseconds limit) = 0;
};

// A port over the two queues themselves.
class QueuePort final : public BackendPort {
 public:
  QueuePort(tw::async::UnboundedSender<backend::BackendCommand> commands,
            tw::async::UnboundedReceiver<backend::BackendEvent> events);
  bool send(backend::BackendCommand command) override;
  std::optional<backend::BackendEvent> try_recv() override;
  bool ended() const override { return ended_; }
  bool shut_down(std::chrono::milliseconds limit) override;

 private:
  std::optional<tw::async::UnboundedSender<backend::BackendCommand>> commands_;
  tw::async::UnboundedReceiver<backend::BackendEvent> events_;
  bool ended_ = false;
};

// What the backend is started with.
struct BackendStart {
  std::function<void()> repaint;
  std::optional<std::string> token;
  std::string language;  // "en" or "ru"
  std::optional<std::string> device_id;
};

// The routing helpers the actions build commands with.
struct RoutingHelpers {
  std::function<tw_protocol::RoutingSpec(const store::Config&, std::string_view list,
                                         const std::vector<tw_api::RoutingRule>&)>
      routing_lists;
  std::function<std::vector<std::string>(const std::string& chosen, const std::optional<std::string>& fallback,
                                         const std::vector<std::string>& codes)>
      country_try_order;
  std::function<std::string(const store::Config&)> home_country;
  std::function<std::optional<std::string>()> locale_country;
};

// Everything the application reaches outside itself, so tests can stand in for each.
struct AppServices {
  std::function<AppClock::time_point()> now = [] { return AppClock::now(); };
  std::function<store::Config()> load_config;
  std::function<void(const store::Config&)> save_config;
  std::function<bool(store::Config&)> ensure_device_id;
  std::function<bool()> system_prefers_russian;
  std::function<void(bool)> set_use_service;
  std::function<std::optional<std::string>(const char* name)> getenv;
  std::function<std::uint64_t()> random;  // uniform 64-bit values
  std::function<std::unique_ptr<BackendPort>(BackendStart)> start_backend;
  RoutingHelpers routing;
  std::function<void()> show_main_window;  // brings the window to the front
  std::function<void()> repaint;           // callable from any thread
  // Opens a web page in the default browser (the system's opener refuses all but https).
  std::function<tw::Status(std::string_view url)> open_url;
  std::function<void(int code)> exit_process;
  std::function<void(AppClock::duration)> sleep;  // the main thread waits
  platform::Tray* tray = nullptr;
  // Fills the application with fixture data (screenshot mode without a backend).
  std::function<void(class App&, std::string_view screen, bool connected)> mock_data;
  // How long quitting waits for the backend's own shut-down.
  AppClock::duration shutdown_wait = std::chrono::seconds(3);
};

// A port over a running backend's handle.
std::unique_ptr<BackendPort> port_over(backend::BackendHandle handle);

// The backend of this process (tarnwell::backend::start) behind a port.
std::unique_ptr<BackendPort> start_process_backend(BackendStart start);

// The services of the real process: store, translations, the use-service flag, the
// environment, the system clock, the desktop tray. The backend start, the routing helpers,
// the window and the fixtures are given by the runner.
AppServices system_services();

class App final : public tray::TrayHost {
 public:
  explicit App(AppServices services);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Core.
  store::Config config;
  // Both sides of the backend in one: absent means no backend, every command is dropped.
  std::unique_ptr<BackendPort> backend;
  i18n::Lang ui_language = i18n::Lang::En;
  Screen screen;
  ShownConn conn;
  std::optional<tw_api::User> profile;
  std::optional<tw_api::UserStatus> status;
  std::optional<tw_api::AppUpdate> update;
  Loadable<std::vector<tw_api::Plan>> plans;
  Loadable<std::vector<tw_api::SupportTicket>> tickets;
  Loadable<tw_api::TicketDetailResponse> ticket_detail;
  Loadable<tw_api::DevicesResponse> devices;
  std::vector<tw_api::Country> countries;
  std::optional<std::string> default_country;
  std::vector<tw_api::RoutingRule> routing_rules;
  std::optional<std::string> routing_list;
  std::optional<tw_api::ReferralInfo> referrals;
  std::optional<std::pair<tw_api::PairCode, AppClock::time_point>> pair_code;
  std::optional<std::string> happ_link;
  std::map<std::string, std::optional<std::uint32_t>> pings;
  std::optional<AppClock::time_point> last_ping;
  bool ping_in_flight = false;
  UsageShown usage;
  std::pair<std::uint64_t, std::uint64_t> rates{0, 0};  // download, upload
  std::deque<AppToast> toasts;

  // Forms and requests of the screens.
  std::string signin_email, signin_password, signin_confirm, signin_code;
  std::optional<std::string> signin_error;
  bool signin_register = false, signin_code_mode = false, signin_busy = false;
  bool browser_signin_pending = false;
  std::string ticket_category = "connection";
  std::string ticket_subject, ticket_message;
  std::optional<std::string> ticket_error;
  bool ticket_sending = false;
  std::string reply_text;
  bool reply_sending = false;
  std::string redeem_code;
  std::optional<std::string> redeem_error;
  bool redeem_busy = false;
  std::string bypass_domain_input, bypass_cidr_input;
  bool bypass_domain_error = false, bypass_cidr_error = false;
  std::string region_filter = "all";
  std::optional<std::string> selected_plan, selected_method;
  std::optional<std::string> checkout_pending;
  std::optional<std::string> payment_watch;
  std::optional<std::string> checkout_error;
  bool checkout_forbidden = false;
  std::optional<std::string> picker_search;
  std::optional<std::uint64_t> confirm_remove_device;
  bool pair_code_busy = false, happ_link_busy = false;
  bool service_installed = false, service_busy = false;
  ServiceAction pending_service_action = ServiceAction::None;
  bool connect_when_paid = false;
  // The home country changed while connected: its routing list, once it arrives, is
  // applied to the running tunnel too.
  std::optional<std::string> routing_reapply_for;

  // Shell.
  std::optional<tray::TrayHandle> tray;
  bool tray_attempted_ = false;
  std::optional<ScreenshotOptions> screenshot;
  AppClock::time_point started{};
  std::uint64_t frames = 0;
  bool screenshot_taken = false;
  bool quitting = false;
  ChromeStyle chrome_style = ChromeStyle::Windows;

  // Frame hooks.
  void logic();
  // Draws the whole window for this frame (the frame and its content; see frame.h).
  void ui(Region& region);
  void on_exit();
  void pump_backend_events();
  void apply(backend::BackendEvent event);

  // Actions.
  void send(backend::BackendCommand command);
  void navigate(Screen next);
  void ping_servers(bool force);
  void toggle_connection();
  void select_country(const std::string& code);
  void apply_settings(bool home_country_changed);
  void start_trial();
  // Queues a checkout unless one is pending; the method "web" opens the payment page.
  void checkout(const std::string& plan_slug, const std::string& method);
  void sign_out();
  void disconnect_before_quit();
  bool is_premium() const;
  std::optional<std::string> current_country() const;
  std::optional<std::string> plan_label() const;
  void toast(std::string text);
  // A close request hides the window while a tray icon exists and no quit is under way;
  // without a tray (its creation failed) the close goes through and the program ends.
  bool close_hides_window() const { return tray.has_value() && !quitting; }

  AppServices& services() { return services_; }
  AppClock::time_point now() const { return services_.now(); }
  bool in_screenshot_mode() const { return screenshot.has_value(); }
  void save_config();

  // Tray host.
  bool screenshot_mode() const override { return in_screenshot_mode(); }
  tray::TrayInputs tray_inputs() const override;
  std::optional<tray::TrayHandle>& tray_handle() override { return tray; }
  bool& tray_attempted() override { return tray_attempted_; }
  void tray_toggle() override { toggle_connection(); }
  void tray_select_server(const std::string& code) override;
  void tray_open() override;
  void tray_navigate(const Screen& screen) override;
  void tray_quit() override;

 private:
  // What each backend event changes: one specialisation per event type (event_pump.cpp);
  // apply hands every event to its own.
  template <class Event>
  void handle(Event& event);
  void paid_access_follow_up();
  void ping_rule();
  std::string locale_code() const;
  // Ends the backend: closes its command queue and waits, at most shutdown_wait, for its
  // closing steps (tunnel stopped, shutdown sent, usage.json saved).
  void shut_backend_down();

  AppServices services_;
};

// The first value of a tray status for a shown connection.
tray::TrayStatus tray_status(const ShownConn& conn);

// Builds the application: settings, language, backend and first commands (see app.cpp).
std::unique_ptr<App> create_app(AppServices services, std::optional<ScreenshotOptions> screenshot,
                                std::optional<i18n::Lang> language, ChromeStyle chrome);

namespace screens::payment {
struct TrialPlan {
  std::string slug;
  tw_api::PaymentMethod method;
};
std::optional<TrialPlan> find_trial_plan(const std::vector<tw_api::Plan>& plans);
}  // namespace screens::payment

}  // namespace tarnwell::gui
