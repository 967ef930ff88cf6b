#include "store/atomic_file.h"

#include <system_error>

#include "platform/private_dirs.h"
#include "tw/log.h"

namespace tarnwell::store {

namespace fs = std::filesystem;

fs::path temp_sibling(const fs::path& target, std::string_view temp_extension) {
  return fs::path(target).replace_extension(std::string(temp_extension));
}

tw::Status write_file_atomically(const fs::path& target, std::string_view bytes, std::string_view temp_extension) {
  auto dir = platform::PrivateDir::open(target.parent_path());
  if (!dir) return tw::fail(std::move(dir).error());
  return dir->write_atomically(target.filename().string(), bytes,
                               temp_sibling(target.filename(), temp_extension).string());
}

tw::Result<std::string> read_whole_file(const fs::path& path, std::size_t limit) {
  return platform::read_regular_file(path, limit);
}

std::vector<std::string> remove_stale_temp_files(const fs::path& dir) {
  std::error_code error;
  if (!fs::is_directory(dir, error)) return {};
  auto opened = platform::PrivateDir::open(dir);
  if (!opened) return {};
  auto removed = opened->remove_stale_temp_files();
  if (!removed.empty()) {
    TW_INFO("tarnwell::store", "removed {} temporary files left by interrupted writes", removed.size());
  }
  return removed;
}

}  // namespace tarnwell::store
