#include "main/roles.h"

#include "helper/install/role.h"
#include "helper/helper_mode.h"
#include "helper/recovery.h"
#include "helper/service_host.h"
#include "platform/known_folders.h"
#include "store/config.h"

namespace tarnwell::main {
namespace {

// Roles whose subsystems this build does not have yet fail plainly, never pretending success.
tw::Status not_built(const char* what) { return tw::fail(std::string(what) + " is not part of this build yet"); }

}  // namespace

RoleBodies default_role_bodies() {
  RoleBodies bodies;
  bodies.helper = [](const std::string& ipc, const std::string& token_file, std::uint32_t parent_pid) {
    return helper::run(ipc, token_file, parent_pid);
  };
  // The owner comes from the installation's record, not from this option.
  bodies.service = [](std::optional<std::uint32_t>) { return helper::service::win::run(); };
  bodies.cleanup = [] { return helper::cleanup(); };
  bodies.install_service = helper::service::win::install;
  bodies.uninstall_service = helper::service::win::uninstall;
  bodies.selftest_connect = [](const std::filesystem::path&) { return not_built("the connect self-test"); };
  bodies.run_gui = [](const GuiLaunch&) { return not_built("the window"); };
  bodies.saved_window_size = [] { return store::load_config().window; };
  bodies.privileged_log_dir = platform::privileged_log_dir();
  return bodies;
}

}  // namespace tarnwell::main
