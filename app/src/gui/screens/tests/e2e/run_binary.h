#pragma once
// Runs the executable under test (TARNWELL_BINARY) as a user would, with private data
// folders where the system takes them from the environment.
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwell::gui::testing {

// The exit status, or -1 when it did not end within 60 s (it is then killed) or could not
// start.
int run_binary(const std::vector<std::string>& args, const std::filesystem::path& data_home);

}  // namespace tarnwell::gui::testing
