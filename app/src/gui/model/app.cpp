/*
 * Builds the App from injected services and carries it from start-up to shutdown. create_app picks
 * config and language, then either fills in mock data for a still screenshot or starts the backend
 * and queues the first requests. Each call of logic() applies the waiting backend events and then
 * syncs the tray, so the tray shows the state those events left. Commands and events pass through
 * a BackendPort, which has one form over a pair of queues and one over a backend handle. Quitting
 * queues Disconnect before the port is shut down, because nothing can be sent afterwards.
 */
#include "tarnwell/gui/app.h"

#include <cstdlib>
#include <random>
#include <thread>

#include "backend/handle.h"
#include "helper/install/use_service.h"
#include "i18n/i18n.h"
#include "platform/tray.h"
#include "platform/url_opener.h"
#include "store/config.h"

namespace tarnwell::gui {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    char32_t cp;
    // The lead byte's top bits give the number of continuation bytes: 0xD0 >> 5 is 6, so one
    // follows. A stray continuation byte such as 0x80 matches no branch and fails.
    if (c < 0x80) {
      extra = 0;
      cp = c;
    } else if ((c >> 5) == 6) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c >> 4) == 14) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c >> 3) == 30) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i is below the size here, so the subtraction cannot wrap, and a sequence cut off at the end
    // fails before s[i + k] is read.
    if (s.size() - i - 1 < extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) return false;
      // Each continuation byte adds six bits: D0 9F starts as 0x10 and becomes 0x10 << 6 | 0x1F =
      // 0x41F.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The length is checked against the value: C0 AF decodes to 0x2F, which fits in one byte, so
    // the two-byte form is refused.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

// Connects the hooks to the real system. Those not set here, such as repaint and show_main_window,
// keep what AppServices gives them.
AppServices system_services() {
  AppServices s;
  s.load_config = [] { return store::load_config(); };
  s.save_config = [](const store::Config& c) { store::save_config(c); };
  s.ensure_device_id = [](store::Config& c) { return store::ensure_device_id(c); };
  s.system_prefers_russian = [] { return i18n::system_prefers_russian(); };
  s.set_use_service = [](bool use) { helper::service::win::set_use_service(use); };
  s.getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // An unset variable comes back as a null pointer, from which no std::string may be built.
    if (!v) return std::nullopt;
    return std::string(v);
  };
  // Only the order of the first recent countries depends on it.
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  // The engine is shared through the pointer, so copies of this lambda continue one sequence
  // instead of repeating it.
  s.random = [engine] { return (*engine)(); };
  s.exit_process = [](int code) { std::exit(code); };
  s.sleep = [](AppClock::duration d) { std::this_thread::sleep_for(d); };
  s.tray = &platform::system_tray();
  s.start_backend = start_process_backend;
  s.open_url = [](std::string_view url) { return platform::system_url_opener().open(url); };
  return s;
}

QueuePort::QueuePort(tw::async::UnboundedSender<backend::BackendCommand> commands,
                     tw::async::UnboundedReceiver<backend::BackendEvent> events)
    : commands_(std::move(commands)), events_(std::move(events)) {}

// False once shut_down has dropped the sender; App::send relies on this result before raising the
// checkout guard.
bool QueuePort::send(backend::BackendCommand command) {
  return commands_ && commands_->send(std::move(command)).has_value();
}

// An empty queue and a closed one both return nothing; ended_ tells them apart.
std::optional<backend::BackendEvent> QueuePort::try_recv() {
  auto next = events_.try_recv();
  if (next) return std::move(*next);
  if (next.error().kind() == tw::async::make_error_code(tw::async::Errc::closed)) ended_ = true;
  return std::nullopt;
}

// Closing the command queue is the signal to stop; then events are thrown away until the other
// side closes its queue or the limit passes. The deadline is looked at only when no event is
// waiting, so even a zero limit drains what is already there.
bool QueuePort::shut_down(std::chrono::milliseconds limit) {
  commands_.reset();  // the last sender: the queue closes
  const auto deadline = AppClock::now() + limit;
  while (true) {
    auto next = events_.try_recv();
    if (next) continue;  // events of the closing steps are not applied any more
    if (next.error().kind() == tw::async::make_error_code(tw::async::Errc::closed)) {
      ended_ = true;
      return true;
    }
    if (AppClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {

class HandlePort final : public BackendPort {
 public:
  explicit HandlePort(backend::BackendHandle handle) : handle_(std::move(handle)) {}
  bool send(backend::BackendCommand command) override {
    // The handle's send result is not used, so ended() supplies the answer App::send needs.
    if (handle_.ended()) return false;
    handle_.send(std::move(command));
    return true;
  }
  std::optional<backend::BackendEvent> try_recv() override { return handle_.try_recv(); }
  bool ended() const override { return handle_.ended(); }
  bool shut_down(std::chrono::milliseconds limit) override { return handle_.shut_down(limit); }

 private:
  backend::BackendHandle handle_;
};

}  // namespace

std::unique_ptr<BackendPort> port_over(backend::BackendHandle handle) {
  return std::make_unique<HandlePort>(std::move(handle));
}

std::unique_ptr<BackendPort> start_process_backend(BackendStart start) {
  return port_over(
      backend::start(std::move(start.repaint), std::move(start.token), std::move(start.language),
                     std::move(start.device_id)));
}

App::App(AppServices services) : services_(std::move(services)) { started = now(); }

App::~App() = default;

tray::TrayStatus tray_status(const ShownConn& conn) {
  switch (conn.kind) {
    case ShownConn::Kind::Disconnected:
      return tray::TrayStatus::Off;
    case ShownConn::Kind::Connecting:
      return tray::TrayStatus::Connecting;
    case ShownConn::Kind::Connected:
      return tray::TrayStatus::On;
  }
  // Reached only if kind holds something other than the three enumerators.
  return tray::TrayStatus::Off;
}

std::unique_ptr<App> create_app(AppServices services, std::optional<ScreenshotOptions> shot,
                                std::optional<i18n::Lang> language, ChromeStyle chrome) {
  // The image loaders, fonts and visuals are installed on the toolkit by the runner first.
  const bool screenshot_mode = shot.has_value();
  // Any screenshot run, live or not, starts from default settings, so pictures do not depend on
  // the user's; save_config() writes nothing in that mode either.
  store::Config config = screenshot_mode ? store::Config{} : services.load_config();

  i18n::Lang lang;
  // An explicit language wins, then "en" or "ru" from the config. Any other stored value falls
  // through to the system's preference, and English is used when that cannot be asked.
  if (language) lang = *language;
  else if (config.language == "en") lang = i18n::Lang::En;
  else if (config.language == "ru") lang = i18n::Lang::Ru;
  else lang = services.system_prefers_russian && services.system_prefers_russian() ? i18n::Lang::Ru : i18n::Lang::En;

  // services is moved from here; everything below must go through a.services().
  auto app = std::make_unique<App>(std::move(services));
  App& a = *app;
  a.config = std::move(config);
  a.ui_language = lang;
  a.screenshot = std::move(shot);
  a.chrome_style = chrome;
  if (a.services().set_use_service) a.services().set_use_service(a.config.use_service);

  // A still screenshot returns with no backend, so send() drops commands and the event pump has
  // nothing to read.
  if (a.screenshot && !a.screenshot->live) {
    if (a.services().mock_data) a.services().mock_data(a, a.screenshot->screen, a.screenshot->connected);
    return app;
  }

  // Must come before the backend starts, which is given the device id; a changed config is saved
  // at once.
  if (a.services().ensure_device_id && a.services().ensure_device_id(a.config)) a.save_config();

  a.backend = a.services().start_backend(BackendStart{a.services().repaint, a.config.token,
                                                       lang == i18n::Lang::Ru ? "ru" : "en", a.config.device_id});

  namespace cmd = backend::command;
  a.send(cmd::LoadCountries{});
  a.send(cmd::RefreshAccount{});
  a.send(cmd::CheckUpdate{});
  a.send(cmd::RefreshRoutingList{a.services().routing.home_country(a.config), false});

  if (a.services().getenv) {
    if (auto login = a.services().getenv("TARNWELL_TEST_LOGIN"); login && valid_utf8(*login)) {
      // Split at the first colon, so a password may contain more: "user:pa:ss" gives "user" and
      // "pa:ss". Without a colon, or with invalid UTF-8, no sign-in is sent.
      if (auto colon = login->find(':'); colon != std::string::npos) {
        a.signin_email = login->substr(0, colon);
        a.signin_password = login->substr(colon + 1);
        a.signin_busy = true;
        a.send(cmd::SignIn{a.signin_email, a.signin_password, false});
      }
    }
  }
  return app;
}

// Both flags are taken before the pump, because handling SignedIn clears the one and sets the
// token. The window is thus raised only in the pass in which a browser sign-in succeeds.
void App::logic() {
  const bool browser_pending = browser_signin_pending;
  const bool signed_out = !config.token.has_value();
  pump_backend_events();
  if (services_.tray) tray::sync(*this, *services_.tray, services_.repaint);
  if (browser_pending && signed_out && config.token && services_.show_main_window) services_.show_main_window();
}

void App::on_exit() { disconnect_before_quit(); }

void App::disconnect_before_quit() {
  if (!conn.disconnected()) send(backend::command::Disconnect{});
  shut_backend_down();
}

void App::shut_backend_down() {
  if (!backend) return;
  // Emptying backend first makes a second call return at once, as when tray_quit is followed by
  // on_exit. The result is ignored: quitting goes on even if the limit passed.
  auto port = std::move(backend);
  (void)port->shut_down(std::chrono::duration_cast<std::chrono::milliseconds>(services_.shutdown_wait));
}

void App::save_config() {
  if (in_screenshot_mode()) return;
  if (services_.save_config) services_.save_config(config);
}

void App::toast(std::string text) {
  toasts.push_back(AppToast{std::move(text), now()});
  while (toasts.size() > max_app_toasts) toasts.pop_front();
}

tray::TrayInputs App::tray_inputs() const {
  tray::TrayInputs in;
  in.lang = ui_language;
  in.status = tray_status(conn);
  // Filled only once connected; while connecting, the tray gets just the status and
  // current_country.
  if (conn.connected()) in.connected_country = conn.country;
  for (const auto& c : countries) in.country_codes.push_back(c.country);
  in.pings = pings;
  in.signed_in = config.token.has_value();
  in.current_country = current_country();
  return in;
}

// Unlike select_country, this always ends in a connection attempt, even for the same country or
// from the disconnected state. conn is reset so that toggle_connection connects instead of
// switching off.
void App::tray_select_server(const std::string& code) {
  config.selected_country = code;
  save_config();
  if (!conn.disconnected()) {
    conn = ShownConn{};
    send(backend::command::Disconnect{});
  }
  toggle_connection();
}

void App::tray_open() {
  if (services_.show_main_window) services_.show_main_window();
}

// Signed out, the window still opens but the screen stays as it was.
void App::tray_navigate(const Screen& next) {
  tray_open();
  if (config.token) navigate(next);
}

// The exit hook comes last: std::exit does not destroy local objects, so the backend must be shut
// down before it.
void App::tray_quit() {
  quitting = true;
  disconnect_before_quit();
  if (services_.exit_process) services_.exit_process(0);
}

}  // namespace tarnwell::gui
