#pragma once

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstddef>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tw/log.h"
#include "tw/testing/replace_log.h"
#include "tw/testing/temp_dir.h"

namespace store_test {

namespace fs = std::filesystem;

// The secrets the store tests use. No log line of any store test may hold one: every
// line of the test process is kept and scanned when the process ends.
inline const std::string kSecretToken = "tok-123";
inline const std::string kSecretUuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
inline const std::vector<std::string>& secrets() {
  static const std::vector<std::string> all = {kSecretToken, kSecretUuid, "keep-me", "plain-old",
                                               "a1b2c3d4-0000-4000-8000-5ec7e75ec7e7"};
  return all;
}

class TempDir {
 public:
  TempDir() : path_(tw::testing::make_temp_dir("tw-store")) {}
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

inline fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }
inline const fs::perms k700 = fs::perms::owner_all;
inline const fs::perms k600 = fs::perms::owner_read | fs::perms::owner_write;

#if !defined(_WIN32)
// A file that is there but cannot be read: how to plant it, and what the reason says.
struct UnreadableFile {
  const char* what;
  std::function<void(const fs::path&)> plant;
  std::string reason;
};
// A FIFO, a folder in its place, and a private file one byte over `cap`.
inline std::vector<UnreadableFile> unreadable_files(std::size_t cap) {
  return {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "x"); }, "is not a regular file"},
      {"over the cap",
       [cap](const fs::path& p) {
         write(p, "{}");
         fs::permissions(p, k600);
         fs::resize_file(p, cap + 1);
       },
       "is larger than"},
  };
}
#endif

// Every line logged in this process, whichever sink took it.
struct LoggedLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  static LoggedLines& process() {
    static LoggedLines all;
    return all;
  }
};

// Captures log lines as "LEVEL target: message". One sink per test process: installing
// again hands back the same sink with its lines emptied (a replaced sink is never freed).
class Lines final : public tw::log::Sink {
 public:
  static Lines& install() {
    static Lines* installed = nullptr;
    if (installed == nullptr) {
      auto sink = std::make_unique<Lines>();
      installed = sink.get();
      tw::log::replace_for_tests(std::move(sink), tw::log::Level::Debug);
    }
    installed->take();
    return *installed;
  }
  void write(const tw::log::Record& r) override {
    std::string line = std::string(tw::log::level_word(r.level)) + " " + std::string(r.target) + ": " +
                       std::string(r.message);
    {
      auto& all = LoggedLines::process();
      std::lock_guard lock(all.mutex);
      all.lines.push_back(line);
    }
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Before each test process: lines are captured at Debug even when a test installs no
// sink of its own. After it: none of them holds a secret.
class SecretScan final : public testing::Environment {
 public:
  void SetUp() override { Lines::install(); }
  void TearDown() override {
    auto& all = LoggedLines::process();
    std::lock_guard lock(all.mutex);
    for (const auto& line : all.lines) {
      for (const auto& secret : secrets()) EXPECT_EQ(line.find(secret), std::string::npos) << "logged a secret: " << line;
    }
  }
};
inline const bool kSecretScanRegistered = (testing::AddGlobalTestEnvironment(new SecretScan), true);

}  // namespace store_test
