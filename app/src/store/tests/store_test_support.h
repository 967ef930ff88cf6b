#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tw/log.h"

namespace store_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tw-store-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Captures log lines as "LEVEL target: message"; install once per test process.
class Lines final : public tw::log::Sink {
 public:
  static Lines& install() {
    auto sink = std::make_unique<Lines>();
    Lines& lines = *sink;
    tw::log::replace_for_tests(std::move(sink), tw::log::Level::Debug);
    return lines;
  }
  void write(const tw::log::Record& r) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(tw::log::level_word(r.level)) + " " + std::string(r.target) + ": " +
                     std::string(r.message));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace store_test
