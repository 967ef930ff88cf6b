#pragma once
// The bodies of the roles the first argument chooses. Each returns success or an error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "main/args.h"
#include "tw/result.h"

namespace tarnwell::main {

struct GuiLaunch {
  LaunchOptions options;
  float window_width = 960;
  float window_height = 600;
};

struct RoleBodies {
  std::function<tw::Status(const std::string& ipc, const std::string& token_file, std::uint32_t parent_pid)> helper;
  std::function<tw::Status(std::optional<std::uint32_t> owner_uid)> service;
  std::function<tw::Status()> cleanup;
  std::function<tw::Status(std::optional<std::uint32_t> owner_uid)> install_service;
  std::function<tw::Status()> uninstall_service;
  std::function<tw::Status(const std::filesystem::path& start_params)> selftest_connect;
  // The GUI runner: returns when the window loop ends.
  std::function<tw::Status(const GuiLaunch& launch)> run_gui;
  // The saved window size from the settings, when there is one.
  std::function<std::optional<std::pair<float, float>>()> saved_window_size;
  // Where the privileged roles log; fixed by the build, replaced only by tests.
  std::filesystem::path privileged_log_dir;
};

// The bodies this build has.
RoleBodies default_role_bodies();

}  // namespace tarnwell::main
