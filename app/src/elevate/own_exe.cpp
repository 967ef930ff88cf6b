#include "elevate/elevate.h"

namespace tarnwell::elevate {

std::string strip_long_path_prefix(std::string path) {
  constexpr std::string_view unc = R"(\\?\UNC\)";
  constexpr std::string_view plain = R"(\\?\)";
  if (path.starts_with(unc)) return R"(\\)" + path.substr(unc.size());
  if (path.starts_with(plain) && path.size() >= plain.size() + 2 && path[plain.size() + 1] == ':') {
    return path.substr(plain.size());
  }
  return path;
}

tw::Result<std::filesystem::path> own_exe() {
  auto exe = platform::running_executable();
  if (!exe) return tw::fail(std::move(exe.error()).context("locate own executable"));
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(*exe, ec);
  if (ec) canonical = *exe;
  return std::filesystem::path(strip_long_path_prefix(canonical.string()));
}

}  // namespace tarnwell::elevate
