#include "main/run.h"

#include <cstdio>

#include <fmt/format.h>

#include "logging/file_logger.h"
#include "main/fatal.h"
#include "store/atomic_file.h"
#include "store/data_dir.h"
#include "tarnwell/gui/theme.h"
#include "tw/log.h"
#include "tw/utf8_path.h"

namespace tarnwell::main {
namespace {

constexpr const char* kOsWord =
#if defined(_WIN32)
    "windows";
#else
    "linux";
#endif

int fail_with(const tw::Error& error) {
  std::fputs(error_report_for_stderr(error).c_str(), stderr);
  std::fflush(stderr);
  return 1;
}

// A role's error is logged as "<first argument> failed: <chain>" before it is reported.
int finish_role(const std::string& first, const tw::Status& status) {
  if (status) return 0;
  TW_ERROR("tarnwell", "{} failed: {}", first, status.error().report());
  tw::log::flush();
  return fail_with(status.error());
}

int run_gui(Args args, const RoleBodies& bodies, platform::MessageBox& box) {
  GuiParse parsed = parse_gui_options(args);
  if (std::holds_alternative<PrintHelp>(parsed)) {
    std::fputs(std::string(kHelpLine).c_str(), stdout);
    return 0;
  }
  if (std::holds_alternative<PrintVersion>(parsed)) {
    std::fputs(fmt::format("tarnwell {}\n", kVersion).c_str(), stdout);
    return 0;
  }
  if (auto* usage = std::get_if<UsageError>(&parsed)) return fail_with(tw::Error(usage->text));

  GuiLaunch launch{std::get<LaunchOptions>(parsed)};
  const bool screenshot_mode = launch.options.screenshot.has_value();
  if (!screenshot_mode) {
    logging::init_gui();
    TW_INFO("tarnwell", "Tarnwell {} starting ({})", kVersion, kOsWord);
    install_panic_hook();
    // Writers killed mid-write leave their temporary files behind; nothing else removes them.
    store::remove_stale_temp_files(store::data_dir());
  }
  // The process-wide flag the GUI's palette follows; only "--theme dark" sets it.
  gui::DARK_THEME.store(launch.options.dark);
  if (screenshot_mode) {
    launch.window_width = launch.options.width;
    launch.window_height = launch.options.height;
  } else if (auto saved = bodies.saved_window_size()) {
    launch.window_width = saved->first;
    launch.window_height = saved->second;
  }
  tw::Status status = bodies.run_gui(launch);
  if (status) return 0;
  if (!screenshot_mode) fatal_report(fmt::format("cannot open the window: {}", status.error().report()), box);
  return fail_with(status.error());
}

}  // namespace

std::string error_report_for_stderr(const tw::Error& error) {
  std::string out = "Error: " + error.display() + "\n";
  // Causes, outermost first after the display text, then the root.
  std::vector<std::string> causes(error.contexts().rbegin(), error.contexts().rend());
  if (!causes.empty()) {
    causes.erase(causes.begin());
    causes.push_back(error.root());
    out += "\nCaused by:\n";
    for (const auto& cause : causes) out += "    " + cause + "\n";
  }
  return out;
}

int run(Args args, const RoleBodies& bodies, platform::MessageBox& box) {
  const Role role = role_of(args);
  if (role == Role::Gui) return run_gui(args, bodies, box);

  const std::string& first = args[0];
  switch (role) {
    case Role::Helper: {
      auto ipc = arg_after(args, "--ipc");
      auto token_file = arg_after(args, "--token-file");
      // Mistyped arguments append to the log instead of starting a new file: the last
      // real run's log must survive a few wrong starts.
      logging::init_privileged_in(bodies.privileged_log_dir, "helper",
                                  ipc && token_file ? logging::Rotation::NewFile : logging::Rotation::Append);
      if (!ipc || !token_file) return fail_with(tw::Error("--helper needs --ipc and --token-file"));
      const std::uint32_t parent_pid = parse_u32(arg_after(args, "--parent-pid")).value_or(0);
      return finish_role(first, bodies.helper(*ipc, *token_file, parent_pid));
    }
    case Role::Service:
      logging::init_privileged_in(bodies.privileged_log_dir, "service");
      return finish_role(first, bodies.service(parse_u32(arg_after(args, "--owner-uid"))));
    case Role::Cleanup:
      logging::init_privileged_in(bodies.privileged_log_dir, "cleanup");
      return finish_role(first, bodies.cleanup());
    case Role::InstallService:
      logging::init_privileged_in(bodies.privileged_log_dir, "install");
      // Linux records the installing user's uid, so that the service admits that user alone;
      // Windows discards it (the pipe's security descriptor admits the service's clients).
      return finish_role(first, bodies.install_service(parse_u32(arg_after(args, "--owner-uid"))));
    case Role::UninstallService:
      logging::init_privileged_in(bodies.privileged_log_dir, "install");
      return finish_role(first, bodies.uninstall_service());
    case Role::SelftestConnect:
      logging::init_gui();
      if (args.size() < 2) return fail_with(tw::Error("--selftest-connect <start-params.json>"));
      return finish_role(first, bodies.selftest_connect(tw::path_from_utf8(args[1])));
    case Role::Gui:
      break;
  }
  return 1;
}

}  // namespace tarnwell::main
