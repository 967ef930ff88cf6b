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

bool is_missing(const tw::Error& error) {
  if (error.kind() == std::errc::no_such_file_or_directory) return true;
#if defined(_WIN32)
  // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
  return error.os_code() == 2 || error.os_code() == 3;
#else
  return false;
#endif
}

tw::Status rename_to_bad(const fs::path& path) {
  const fs::path bad = fs::path(path).concat(".bad");
  std::error_code error;
  fs::rename(path, bad, error);
  if (error) {
    // An older .bad of another kind (a file where a folder goes) is replaced too.
    std::error_code ignored;
    fs::remove_all(bad, ignored);
    error.clear();
    fs::rename(path, bad, error);
  }
  if (error) {
    return tw::fail(tw::Error("rename " + path.string() + " to " + bad.filename().string() + ": " + error.message(),
                              error));
  }
  return {};
}

void set_aside_as_bad(const fs::path& path, const tw::Error& why) {
  const std::string name = path.filename().string();
  if (auto renamed = rename_to_bad(path); !renamed) {
    TW_WARN("tarnwell::store", "{} unreadable, and it could not be kept aside: {}; {}", name, why.report(),
            renamed.error().report());
    return;
  }
  TW_WARN("tarnwell::store", "{} unreadable, kept as {}.bad: {}", name, name, why.report());
}

std::optional<std::string> read_or_set_aside(const fs::path& path, std::size_t limit) {
  auto text = read_whole_file(path, limit);
  if (text) return std::move(*text);
  if (!is_missing(text.error())) set_aside_as_bad(path, text.error());
  return std::nullopt;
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
