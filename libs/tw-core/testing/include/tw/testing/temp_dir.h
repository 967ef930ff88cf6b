#pragma once
// Tests only: a new, empty folder of the test's own under the system's temporary folder.

#include <filesystem>
#include <string>
#include <string_view>

#include <system_error>

#if defined(_WIN32)
#include <random>
#else
#include <stdlib.h>
#endif

namespace tw::testing {

// "<temp>/<prefix>-XXXXXX" made afresh (0700 on Linux); empty when none could be made.
inline std::filesystem::path make_temp_dir(std::string_view prefix) {
  namespace fs = std::filesystem;
#if defined(_WIN32)
  std::random_device seed;
  std::mt19937_64 pick(seed());
  constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    name += '-';
    for (int i = 0; i < 6; ++i) name += letters[pick() % letters.size()];
    const fs::path path = fs::temp_directory_path() / name;
    std::error_code error;
    if (fs::create_directory(path, error)) return path;
  }
  return {};
#else
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  const char* made = ::mkdtemp(pattern.data());
  return made != nullptr ? fs::path(made) : fs::path();
#endif
}

// A folder of make_temp_dir, removed with all it holds when this goes (errors ignored).
class TempDir {
 public:
  explicit TempDir(std::string_view prefix) : path_(make_temp_dir(prefix)) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Empty when no folder could be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tw::testing
