#include "main/roles.h"

#include "helper/install/role.h"
#include "helper/helper_mode.h"
#include "helper/recovery.h"
#include "helper/service_host.h"
#include "platform/known_folders.h"
#include "selftest/selftest.h"
#include "store/config.h"
#include "tarnwell/gui/runner.h"

namespace tarnwell::main {
namespace {

// The GUI options as the runner takes them.
gui::runner::RunOptions run_options(const GuiLaunch& launch) {
  const LaunchOptions& o = launch.options;
  gui::runner::RunOptions r;
  if (auto shot = o.screenshot_options()) {
    gui::ScreenshotOptions s;
    s.output = shot->path;
    s.width = o.width;
    s.height = o.height;
    s.screen = shot->screen;
    s.connected = shot->state_connected;
    s.live = shot->live;
    r.screenshot = std::move(s);
  }
  if (o.language) r.language = *o.language == Language::Russian ? i18n::Lang::Ru : i18n::Lang::En;
  switch (o.chrome_kind) {
    case ChromeKind::Windows: r.chrome = gui::ChromeStyle::Windows; break;
    case ChromeKind::Mac: r.chrome = gui::ChromeStyle::MacOs; break;
    case ChromeKind::Linux: r.chrome = gui::ChromeStyle::Other; break;
  }
  r.width = launch.window_width;
  r.height = launch.window_height;
  return r;
}

}  // namespace

RoleBodies default_role_bodies() {
  RoleBodies bodies;
  bodies.helper = [](const std::string& ipc, const std::string& token_file, std::uint32_t parent_pid) {
    return helper::run(ipc, token_file, parent_pid);
  };
  // Linux takes the owner from the installation's record, not from this option; Windows
  // compares no owner.
  bodies.service = [](std::optional<std::uint32_t>) { return helper::service::win::run(); };
  bodies.cleanup = [] { return helper::cleanup(); };
  bodies.install_service = helper::service::win::install;
  bodies.uninstall_service = helper::service::win::uninstall;
  bodies.selftest_connect = run_selftest_connect;
  bodies.run_gui = [](const GuiLaunch& launch) { return gui::runner::run(run_options(launch)); };
  bodies.saved_window_size = [] { return store::load_config().window; };
  bodies.privileged_log_dir = platform::privileged_log_dir();
  return bodies;
}

}  // namespace tarnwell::main
