#include <fmt/format.h>

#include "elevate/elevate.h"

namespace tarnwell::helper::service::win {

std::expected<elevate::Child, elevate::ElevationError> run_elevated(const std::filesystem::path& executable,
                                                                    const std::vector<std::string>& args,
                                                                    platform::ElevatedLauncher& launcher) {
  auto child = launcher.launch(executable, join_args(args));
  if (!child) {
    if (child.error().declined) return std::unexpected(elevate::ElevationError::declined());
    return std::unexpected(elevate::ElevationError::failed(std::move(child.error().error)));
  }
  if (!*child) return std::unexpected(elevate::ElevationError::failed(tw::Error("ShellExecuteEx returned no process handle")));
  return std::move(*child);
}

std::optional<std::int32_t> wait_child(platform::ChildProcess& child) { return child.wait().code; }

std::optional<platform::ChildExit> try_wait_child(platform::ChildProcess& child) { return child.try_wait(); }

}  // namespace tarnwell::helper::service::win

namespace tarnwell::elevate {

namespace win = helper::service::win;

std::expected<void, ElevationError> run_elevated_wait(std::vector<std::string> args,
                                                      platform::ElevatedLauncher& launcher) {
  auto exe = own_exe();
  if (!exe) return std::unexpected(ElevationError::failed(std::move(exe.error())));
  auto child = win::run_elevated(*exe, args, launcher);
  if (!child) return std::unexpected(std::move(child.error()));
  const std::optional<std::int32_t> code = win::wait_child(**child);
  child->reset();
  if (!code) return std::unexpected(ElevationError::failed(tw::Error("exit status could not be read")));
  if (*code != 0) return std::unexpected(ElevationError::failed(tw::Error(fmt::format("exited with status {}", *code))));
  return {};
}

std::expected<Child, ElevationError> run_elevated_nowait(std::vector<std::string> args,
                                                         platform::ElevatedLauncher& launcher) {
  auto exe = own_exe();
  if (!exe) return std::unexpected(ElevationError::failed(std::move(exe.error())));
  return win::run_elevated(*exe, args, launcher);
}

}  // namespace tarnwell::elevate
